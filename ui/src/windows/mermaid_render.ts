// Diagrams of the presentation window: the diagram library is loaded by this window alone (only it
// ever draws one), strict about what a diagram source may do, and its SVG is sanitised. Loading,
// setting up and drawing each run as their own tasks with the page free in between: done in one go
// at the first diagram they held the window for most of a second.

import type { Mermaid, MermaidConfig } from 'mermaid';
import { libraryParts } from 'virtual:diagram-library-parts';
import { inSlices } from './diagram_slices';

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

// The page gets its turn (input, a frame) before the next step.
const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

// A task after the next frame (a timer does not wait for one): the frame that shows what led to a
// drawing (the new slide) is not also the one that holds the drawing's first step. A window that
// draws no frames (hidden) waits a short while instead.
function afterFrame(): Promise<void> {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, 100);
    if (typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() => {
      clearTimeout(fallback);
      setTimeout(resolve, 0);
    });
  });
}

// A moment the page has nothing else to do, or a short while when the engine cannot tell.
function idle(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(() => resolve(), { timeout: 1000 });
    else setTimeout(resolve, 50);
  });
}

// The library and the sanitiser, loaded and set up, each step a task of its own.
function loadRenderer(): Promise<Renderer> {
  loading ??= (async () => {
    const sanitizer = await import('./mermaid_sanitize');
    await nextTask();
    // Its largest part first, in a task of its own: the rest then takes less of one.
    for (const part of libraryParts) {
      await part();
      await nextTask();
    }
    const library = await import('mermaid');
    await nextTask();
    // Once: every drawing starts again from this configuration, whatever a diagram's directive set.
    library.default.initialize(CONFIG);
    await nextTask();
    return { mermaid: library.default, sanitize: sanitizer.sanitizeDiagramSvg };
  })().catch((err: unknown) => {
    loading = null;
    throw err;
  });
  return loading;
}

// Drawn once while the window waits: the first drawing of a diagram type loads the type's layout
// code and sets up much else on first use, which the first real diagram paid for inside its frames.
const WARM_UP = 'flowchart TD\n  A[Start] --> B[Ende]';

/**
 * Loads and sets up the library while the page is idle, before any diagram asks for it, so that a
 * diagram slide pays only for its own drawing. Also parses and draws a small flowchart (the type
 * plans use most; others load with their first diagram), each step in idle time and in slices.
 */
export async function prepareDiagrams(): Promise<void> {
  try {
    await idle();
    const { mermaid, sanitize } = await loadRenderer();
    await idle();
    await mermaid.parse(WARM_UP);
    await idle();
    const { svg } = await inSlices(() => mermaid.render('mermaid-warm-up', WARM_UP));
    await idle();
    sanitize(svg);
  } catch (err) {
    // The first diagram loads it again and shows the error.
    console.warn('Diagramm-Bibliothek konnte nicht vorab geladen werden:', (err as Error).message);
  }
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

// Parsing, the layout and the library's own sanitising each still run uncut; the page gets a frame
// before the drawing, and its turn before and after our sanitising, so that the element is made
// from the result in a task of its own.
async function draw(id: string, source: string): Promise<string> {
  const { mermaid, sanitize } = await loadRenderer();
  await afterFrame();
  const { svg } = await inSlices(() => mermaid.render(id, source));
  await nextTask();
  const clean = sanitize(svg);
  await nextTask();
  return clean;
}
