// Cutting a diagram's drawing into tasks of a few milliseconds, so that the page gets its turn (input,
// a frame) while the diagram library draws. The library draws in long promise chains that would
// otherwise run as one task: a small flowchart held the window for well over 100 ms.
//
// Two places let the page in, both wired into the library at build time by
// scripts/diagram_steps.mjs (the library offers no hook there):
//   - the library queues its DOM reads (each label's size) through one microtask call, which goes
//     to `diagramMicrotask()`: while a drawing runs, a read queued once the running task has taken
//     SLICE_MS goes to a task of its own;
//   - the library's layout step (after parsing) and its steps per node and per edge (setting one
//     up, painting it) wait for `diagramStep()` first: all nodes of a diagram are started at once
//     and each one's label set-up (sanitising, measuring the text) runs before its first wait, so
//     without this step every node of the diagram was set up in one go; painting went node after
//     node and edge after edge in one go as well.
// The page's own `queueMicrotask` stays as it is: the UI framework's updates during a drawing run
// as promptly as at any other time.

const SLICE_MS = 8;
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

/** The library's microtask: a plain one outside a drawing and while the running slice lasts. */
export function diagramMicrotask(callback: VoidFunction): void {
  if (drawing === 0 || performance.now() - sliceStart < SLICE_MS) {
    queueMicrotask(callback);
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

/** Runs a drawing with the page let in between its slices. */
export async function inSlices<T>(run: () => Promise<T>): Promise<T> {
  drawing++;
  sliceStart = performance.now();
  try {
    return await run();
  } finally {
    drawing--;
  }
}
