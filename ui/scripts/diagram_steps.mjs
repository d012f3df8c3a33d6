// Build step: the diagram library's layout step and its per-node and per-edge steps (setting up a
// node or an edge label, painting a node or an edge) first wait for `diagramStep()` of
// src/windows/diagram_slices.ts, so that a drawing is cut into tasks and the presentation window
// keeps its frames while a diagram is drawn; the library offers no hook there. The build fails when
// the library no longer has one of these spots, rather than losing the cut unnoticed. Lines keep
// their numbers: the additions go on existing lines.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const STEPS = join(dirname(fileURLToPath(import.meta.url)), '../src/windows/diagram_slices.ts');
const LIBRARY = /[\\/]node_modules[\\/]mermaid[\\/]dist[\\/].*\.mjs$/;
// Function heads as the library's build writes them; each must occur once in the library.
export const STEP_SPOTS = [
  // Laying out and drawing a diagram, after it was parsed.
  'var render = /* @__PURE__ */ __name(async (data4Layout, svg) => {',
  'async function insertNode(elem, node, renderOptions) {',
  'var insertEdgeLabel = /* @__PURE__ */ __name(async (elem, edge) => {',
  'async function paintLayoutNode(groups, node, context, options) {',
  'async function paintLayoutEdge(groups, edge, nodeById, data4Layout, options, context) {',
];

/**
 * Adds the wait at the start of every spot in one module of the library; null when it has none.
 * @param {string} code
 * @param {(spot: string) => void} found called for each spot added
 */
export function addSteps(code, found) {
  let stepped = code;
  for (const spot of STEP_SPOTS) {
    const at = stepped.indexOf(spot);
    if (at < 0) continue;
    if (stepped.indexOf(spot, at + spot.length) >= 0) throw new Error(`the diagram library has "${spot}" more than once in a module`);
    stepped = stepped.replace(spot, `${spot} await __diagramStep();`);
    found(spot);
  }
  return stepped === code ? null : `import { diagramStep as __diagramStep } from ${JSON.stringify(STEPS)}; ${stepped}`;
}

/** @returns {import('vite').Plugin} */
export function diagramSteps() {
  let libraryBuilt = false;
  /** @type {Map<string, number>} */
  const wired = new Map();
  return {
    name: 'velmora-diagram-steps',
    apply: 'build',
    transform(code, id) {
      if (!LIBRARY.test(id)) return null;
      libraryBuilt = true;
      const stepped = addSteps(code, (spot) => wired.set(spot, (wired.get(spot) ?? 0) + 1));
      return stepped === null ? null : { code: stepped, map: null };
    },
    buildEnd(error) {
      if (error || !libraryBuilt) return;
      const wrong = STEP_SPOTS.filter((spot) => wired.get(spot) !== 1);
      if (wrong.length) this.error(`the diagram library's steps were not found exactly once: ${wrong.join(' | ')}`);
    },
  };
}
