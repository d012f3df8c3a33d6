// Build step: the diagram library's layout step and its per-node and per-edge steps (setting up a
// node or an edge label, painting a node or an edge; placing and drawing a sequence diagram's
// message) first wait for `diagramStep()` of src/windows/diagram_slices.ts, so that a drawing is
// cut into tasks and the presentation window
// keeps its frames while a diagram is drawn; the library offers no hook there. The build fails when
// the library no longer has one of these spots, rather than losing the cut unnoticed. Lines keep
// their numbers: the additions go on existing lines.
// The library's one microtask call (it queues its DOM reads with it) goes to `diagramMicrotask()`
// of the same module instead, which moves a read to a task of its own once a slice is used up:
// the page's global `queueMicrotask` is never swapped. The box the library draws instead of a
// diagram over its text limit reads in German, light on dark red.
// It also offers the library's largest part (its configuration and themes) as
// `virtual:diagram-library-parts`, so that the window can load it in a task before the rest: loaded
// in one go, the library held the window for about 100 ms. Both apply to the browser build only.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = join(dirname(fileURLToPath(import.meta.url)), '..');
const STEPS = join(UI, 'src/windows/diagram_slices.ts');
const PARTS = 'virtual:diagram-library-parts';
const CHUNKS = join(UI, 'node_modules/mermaid/dist/chunks/mermaid.core');
// The module that holds the library's configuration (and with it its themes and helpers).
export const CONFIG_PART = 'var getConfig = /* @__PURE__ */ __name(() => {';
const LIBRARY = /[\\/]node_modules[\\/]mermaid[\\/]dist[\\/].*\.mjs$/;
// Function heads as the library's build writes them; each must occur once in the library.
export const STEP_SPOTS = [
  // Laying out and drawing a diagram, after it was parsed.
  'var render = /* @__PURE__ */ __name(async (data4Layout, svg) => {',
  'async function insertNode(elem, node, renderOptions) {',
  'var insertEdgeLabel = /* @__PURE__ */ __name(async (elem, edge) => {',
  'async function paintLayoutNode(groups, node, context, options) {',
  'async function paintLayoutEdge(groups, edge, nodeById, data4Layout, options, context) {',
  // A sequence diagram's messages, measured and placed one after another, then drawn so.
  'async function boundMessage(_diagram, msgModel) {',
  'var drawMessage = /* @__PURE__ */ __name(async function(diagram2, msgModel, lineStartY, diagObj, msg, diagramId) {',
];

// The library's microtask call (in its DOM read batching).
export const MICROTASK_SPOT = `raf(cb) {
      if (typeof queueMicrotask === "function") {
        queueMicrotask(cb);`;
// The diagram the library draws instead of a source over its text limit.
export const TEXT_LIMIT_SPOT = 'var MAX_TEXTLENGTH_EXCEEDED_MSG = "graph TB;a[Maximum text size in diagram exceeded];style a fill:#faa";';
// Spots replaced as a whole, and what each becomes.
export const REPLACED_SPOTS = new Map([
  [MICROTASK_SPOT, MICROTASK_SPOT.replace(/queueMicrotask\(cb\);$/, '__diagramMicrotask(cb);')],
  [
    TEXT_LIMIT_SPOT,
    'var MAX_TEXTLENGTH_EXCEEDED_MSG = "graph TB;a[Maximale Textlänge des Diagramms überschritten];style a fill:#7f1d1d,stroke:#f87171,color:#fef2f2";',
  ],
]);
// Every spot the build must find exactly once.
export const ALL_SPOTS = [...STEP_SPOTS, ...REPLACED_SPOTS.keys()];

/**
 * Adds the wait at the start of every step spot in one module of the library and replaces the
 * spots replaced as a whole; null when the module has none of these spots.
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
  for (const [spot, becomes] of REPLACED_SPOTS) {
    const at = stepped.indexOf(spot);
    if (at < 0) continue;
    if (stepped.indexOf(spot, at + spot.length) >= 0) throw new Error(`the diagram library has "${spot}" more than once in a module`);
    stepped = stepped.replace(spot, () => becomes);
    found(spot);
  }
  return stepped === code
    ? null
    : `import { diagramStep as __diagramStep, diagramMicrotask as __diagramMicrotask } from ${JSON.stringify(STEPS)}; ${stepped}`;
}

/**
 * The library's module files that contain `marker`.
 * @param {string} marker
 */
export function libraryModulesWith(marker) {
  return readdirSync(CHUNKS)
    .filter((f) => f.endsWith('.mjs') && readFileSync(join(CHUNKS, f), 'utf8').includes(marker))
    .map((f) => join(CHUNKS, f));
}

/** @returns {import('vite').Plugin} */
export function diagramSteps() {
  let libraryBuilt = false;
  let building = false;
  /** @type {Map<string, number>} */
  const wired = new Map();
  return {
    name: 'velmora-diagram-steps',
    resolveId(id) {
      return id === PARTS ? `\0${PARTS}` : null;
    },
    // Outside the build (dev server, tests) the library loads in one go.
    load(id) {
      if (id !== `\0${PARTS}`) return null;
      if (!building) return 'export const libraryParts = [];';
      const found = libraryModulesWith(CONFIG_PART);
      if (found.length !== 1) this.error(`the diagram library's configuration module was found ${found.length} times, expected once`);
      return `export const libraryParts = [() => import(${JSON.stringify(found[0])})];`;
    },
    configResolved(config) {
      building = config.command === 'build' && !config.build.ssr;
    },
    transform(code, id) {
      if (!building || !LIBRARY.test(id)) return null;
      libraryBuilt = true;
      const stepped = addSteps(code, (spot) => wired.set(spot, (wired.get(spot) ?? 0) + 1));
      return stepped === null ? null : { code: stepped, map: null };
    },
    buildEnd(error) {
      if (error || !libraryBuilt) return;
      const wrong = ALL_SPOTS.filter((spot) => wired.get(spot) !== 1);
      if (wrong.length) this.error(`the diagram library's steps were not found exactly once: ${wrong.join(' | ')}`);
    },
  };
}
