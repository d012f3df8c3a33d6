// Diagrams of the presentation window: the diagram library is loaded on first use (only this
// window ever draws one), strict about what a diagram source may do, and its SVG is sanitised.

import type { Mermaid, MermaidConfig } from 'mermaid';

function sectionColours(colours: string[]): Record<string, string> {
  const out: Record<string, string> = {};
  colours.forEach((c, i) => {
    out[`cScale${i}`] = c;
    out[`cScaleLabel${i}`] = '#0f172a';
    out[`cScaleInv${i}`] = '#0f172a';
  });
  return out;
}

const CONFIG: MermaidConfig = {
  startOnLoad: false,
  theme: 'dark',
  // Readable on the page's near-black for every diagram type: the dark theme's own section
  // colours include near-black ones (a mindmap branch vanished), so every section gets a light
  // mid-tone with dark text.
  themeVariables: {
    darkMode: true,
    background: '#0f172a',
    primaryColor: '#1e3a5f',
    primaryTextColor: '#e2e8f0',
    primaryBorderColor: '#60a5fa',
    lineColor: '#94a3b8',
    textColor: '#e2e8f0',
    // A mindmap's root (and a git graph's first branch): light with dark text.
    git0: '#93c5fd',
    gitBranchLabel0: '#0f172a',
    ...sectionColours(['#60a5fa', '#34d399', '#fbbf24', '#f472b6', '#a78bfa', '#22d3ee', '#fb923c', '#a3e635', '#f87171', '#2dd4bf', '#c084fc', '#facc15']),
  },
  // No click handlers, no HTML in labels, sources cannot change this by directive.
  securityLevel: 'strict',
  // Labels as SVG text: an HTML label (foreignObject) would not pass the SVG sanitiser, and the
  // diagram would show empty boxes.
  htmlLabels: false,
  flowchart: { htmlLabels: false },
  // Keys a diagram's own directive or front matter may not change (at any depth): the library's
  // own list, and the label kind above.
  secure: ['secure', 'securityLevel', 'startOnLoad', 'maxTextSize', 'suppressErrorRendering', 'maxEdges', 'htmlLabels'],
  // Errors are thrown to us, never drawn into the page by the library.
  suppressErrorRendering: true,
};

interface Renderer {
  mermaid: Mermaid;
  sanitize: (svg: string) => string;
}
let loading: Promise<Renderer> | null = null;

function loadRenderer(): Promise<Renderer> {
  loading ??= Promise.all([import('mermaid'), import('./mermaid_sanitize')]).then(
    ([library, sanitizer]) => ({ mermaid: library.default, sanitize: sanitizer.sanitizeDiagramSvg }),
    (err) => {
      loading = null;
      throw err;
    },
  );
  return loading;
}

// Drawn diagrams by source: a slide shown again (or a second slide with the same diagram) takes
// its SVG from here instead of drawing it anew, which took seconds for a large flowchart each
// time. The oldest go first beyond the cap.
const DRAWN_CAP = 32;
const drawn = new Map<string, Promise<string>>();

/**
 * The sanitised SVG of a diagram source, drawn under `id` the first time the source is asked for;
 * rejects with the library's error.
 */
export function renderDiagram(id: string, source: string): Promise<string> {
  const known = drawn.get(source);
  if (known) return known;
  const drawing = draw(id, source);
  drawn.set(source, drawing);
  if (drawn.size > DRAWN_CAP) drawn.delete(drawn.keys().next().value!);
  // A failure is not kept: the library may load next time.
  drawing.catch(() => {
    if (drawn.get(source) === drawing) drawn.delete(source);
  });
  return drawing;
}

async function draw(id: string, source: string): Promise<string> {
  const { mermaid, sanitize } = await loadRenderer();
  mermaid.initialize(CONFIG);
  const { svg } = await mermaid.render(id, source);
  return sanitize(svg);
}
