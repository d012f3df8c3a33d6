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

/** The sanitised SVG of a diagram source; rejects with the library's error. */
export async function renderDiagram(id: string, source: string): Promise<string> {
  const { mermaid, sanitize } = await loadRenderer();
  mermaid.initialize(CONFIG);
  const { svg } = await mermaid.render(id, source);
  return sanitize(svg);
}
