// Cutting a diagram's drawing into tasks: the steps the build wires into the diagram library let the
// page in once a slice is used up, in order, and only while a drawing runs; the build finds every
// spot, and the part loaded first, in the installed library.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { ALL_SPOTS, CONFIG_PART, MICROTASK_SPOT, STEP_SPOTS, TEXT_LIMIT_SPOT, addSteps, libraryModulesWith } from '../../scripts/diagram_steps.mjs';
import { diagramMicrotask, diagramStep, inSlices } from '../../src/windows/diagram_slices';

const busy = (ms: number) => {
  const end = performance.now() + ms;
  while (performance.now() < end);
};

/** Counts the tasks the page gets between `start` and `stop`: a timer that sets itself again. */
function pageTurns() {
  let counting = false;
  const turns = {
    count: 0,
    start() {
      counting = true;
      setTimeout(tick, 0);
    },
    stop() {
      counting = false;
    },
  };
  function tick() {
    if (!counting) return;
    turns.count++;
    setTimeout(tick, 0);
  }
  return turns;
}

describe('diagramStep', () => {
  it('lets the page in between nodes set up all at once, keeps their order, and asks for nothing outside a drawing', async () => {
    expect(diagramStep()).toBeUndefined();
    const order: number[] = [];
    const turns = pageTurns();
    // As the library does: every node started at once, each one's set-up (4 ms of work) after its step.
    const drawn = await inSlices(async () => {
      turns.start();
      await Promise.all(
        Array.from({ length: 12 }, async (_, node) => {
          await diagramStep();
          busy(4);
          order.push(node);
        }),
      );
      turns.stop();
      return 'svg';
    });
    expect(drawn).toBe('svg');
    expect(order).toEqual([...Array(12).keys()]);
    // 48 ms of work in slices of 8 ms: the page got its turn several times.
    expect(turns.count).toBeGreaterThanOrEqual(3);
    expect(diagramStep()).toBeUndefined();
  });
});

describe('diagramMicrotask', () => {
  it('moves the library\'s reads to tasks of their own once a slice is used up, and leaves the page\'s queueMicrotask alone', async () => {
    const original = globalThis.queueMicrotask;
    // Outside a drawing: a plain microtask.
    let plain = false;
    diagramMicrotask(() => (plain = true));
    await Promise.resolve();
    expect(plain).toBe(true);

    const turns = pageTurns();
    let frameworkUpdate = false;
    await inSlices(async () => {
      expect(globalThis.queueMicrotask).toBe(original);
      turns.start();
      // The page's own microtask (a state change of the UI framework) runs within a few microtasks.
      queueMicrotask(() => (frameworkUpdate = true));
      for (let i = 0; i < 5 && !frameworkUpdate; i++) await Promise.resolve();
      expect(frameworkUpdate).toBe(true);
      // As the library does: each node's size read queued through the cut call, 4 ms of work each.
      for (let node = 0; node < 12; node++) await new Promise<void>((done) => diagramMicrotask(() => (busy(4), done())));
      turns.stop();
    });
    expect(turns.count).toBeGreaterThanOrEqual(3);
    expect(globalThis.queueMicrotask).toBe(original);
  });
});

describe('the build step', () => {
  it('finds every spot exactly once in the installed diagram library and keeps the line numbers', () => {
    const dist = join(__dirname, '../../node_modules/mermaid/dist');
    const found = new Map<string, number>();
    const files = readdirSync(dist, { recursive: true, encoding: 'utf8' }).filter((f) => f.endsWith('.mjs') && !f.includes('mermaid.esm'));
    for (const file of files) {
      const code = readFileSync(join(dist, file), 'utf8');
      const stepped = addSteps(code, (spot) => found.set(spot, (found.get(spot) ?? 0) + 1));
      if (stepped !== null) expect(stepped.split('\n').length).toBe(code.split('\n').length);
    }
    expect(Object.fromEntries(found)).toEqual(Object.fromEntries(ALL_SPOTS.map((s) => [s, 1])));
  });

  it('finds the configuration module of the library, which the window loads first, exactly once', () => {
    expect(libraryModulesWith(CONFIG_PART)).toHaveLength(1);
  });

  it('leaves a module without a spot alone and waits first at a spot', () => {
    expect(addSteps('export const a = 1;\n', () => {})).toBeNull();
    const stepped = addSteps(`x();\n${STEP_SPOTS[0]}\n  draw();\n}\n`, () => {})!;
    expect(stepped).toMatch(/^import \{ diagramStep as __diagramStep, diagramMicrotask as __diagramMicrotask \} from ".*diagram_slices\.ts"; x\(\);/);
    expect(stepped).toContain(`${STEP_SPOTS[0]} await __diagramStep();\n  draw();`);
  });

  it('sends the library\'s microtask call to the window\'s, and refuses a module holding it twice', () => {
    const stepped = addSteps(`a();\n    ${MICROTASK_SPOT}\n      }\n`, () => {})!;
    expect(stepped).toMatch(/^import \{ diagramStep as __diagramStep, diagramMicrotask as __diagramMicrotask \} from ".*diagram_slices\.ts"; a\(\);/);
    expect(stepped).toContain('if (typeof queueMicrotask === "function") {\n        __diagramMicrotask(cb);\n      }');
    expect(stepped.match(/queueMicrotask\(cb\)/g)).toBeNull();
    expect(() => addSteps(`${MICROTASK_SPOT}\n${MICROTASK_SPOT}`, () => {})).toThrow(/more than once/);
  });

  it('gives the box drawn for a source over the library\'s text limit a German text in readable colours', () => {
    const replaced = addSteps(`${TEXT_LIMIT_SPOT}\n`, () => {})!;
    expect(replaced).toContain('a[Maximale Textlänge des Diagramms überschritten];style a fill:#7f1d1d,stroke:#f87171,color:#fef2f2";\n');
    expect(replaced).not.toContain('Maximum text size');
  });
});
