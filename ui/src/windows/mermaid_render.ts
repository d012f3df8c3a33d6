// Diagrams of the presentation window: the diagram library is loaded on first use (only this
// window ever draws one), strict about what a diagram source may do, and its SVG is sanitised.

import type { Mermaid, MermaidConfig } from 'mermaid';

const CONFIG: MermaidConfig = {
  startOnLoad: false,
  theme: 'dark',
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
