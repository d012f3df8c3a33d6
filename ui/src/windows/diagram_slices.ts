// Cutting a diagram's drawing into tasks of a few milliseconds, so that the page gets its turn (input,
// a frame) while the diagram library draws. The library draws in long promise chains that would
// otherwise run as one task: a small flowchart held the window for well over 100 ms.
//
// Two places let the page in:
//   - the library queues its DOM reads (each label's size) with queueMicrotask: while a drawing
//     runs, a read queued once the running task has taken SLICE_MS goes to a task of its own;
//   - the library's layout step (after parsing) and its steps per node and per edge (setting one
//     up, painting it) wait for `diagramStep()` first (wired in at build time by
//     scripts/diagram_steps.mjs): all nodes of a diagram are started at once and each one's label
//     set-up (sanitising, measuring the text) runs before its first wait, so without this step every
//     node of the diagram was set up in one go; painting went node after node and edge after edge in
//     one go as well.
// Other code queuing a microtask meanwhile only runs a task later; nothing else changes.

const SLICE_MS = 8;
const nativeQueueMicrotask = globalThis.queueMicrotask;
let sliceStart = 0;
let drawing = 0;

// A task of its own, which starts a new slice.
function newTask(): Promise<void> {
  return new Promise((resolve) =>
    setTimeout(() => {
      sliceStart = performance.now();
      resolve();
    }, 0),
  );
}

function slicedQueueMicrotask(callback: VoidFunction): void {
  if (performance.now() - sliceStart < SLICE_MS) {
    nativeQueueMicrotask.call(globalThis, callback);
    return;
  }
  setTimeout(() => {
    sliceStart = performance.now();
    callback();
  }, 0);
}

// The steps wait in line: each one decides only once the step before it has run (its work up to its
// first wait is done by then), so that a slice's time is what was really spent in it.
let lastStep: Promise<void> = Promise.resolve();

/**
 * Awaited by the library before its layout step and each step of a node or an edge: settles at once
 * while the running task's slice lasts, in a new task after that. Outside a drawing it asks for
 * nothing.
 */
export function diagramStep(): Promise<void> | undefined {
  if (drawing === 0) return undefined;
  const step = lastStep.then(() => (performance.now() - sliceStart < SLICE_MS ? undefined : newTask()));
  lastStep = step;
  return step;
}

/** Runs a drawing with the page let in between its slices; restores plain microtasks afterwards. */
export async function inSlices<T>(run: () => Promise<T>): Promise<T> {
  if (drawing++ === 0) globalThis.queueMicrotask = slicedQueueMicrotask;
  sliceStart = performance.now();
  try {
    return await run();
  } finally {
    if (--drawing === 0) globalThis.queueMicrotask = nativeQueueMicrotask;
  }
}
