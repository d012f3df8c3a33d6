// Which diagrams are drawn as soon as their slide shows: sizes counted from the source alone, and
// the decision at the limits for flowcharts and other diagram types.
import { describe, expect, it } from 'vitest';
import { DIAGRAM_LIMITS, diagramSize, drawDecision } from '../../src/windows/diagram_size';

const chain = (edges: number, header = 'graph TD') =>
  [header, ...Array.from({ length: edges }, (_, i) => `  N${i}[Knoten ${i}] --> N${i + 1}`)].join('\n');
const lines = (header: string, count: number, line: (i: number) => string) =>
  [header, ...Array.from({ length: count }, (_, i) => line(i))].join('\n');

describe('diagramSize', () => {
  it.each([
    ['one link per line', 'graph TD\n  A --> B\n  B --> C', { links: 2, lines: 2 }],
    ['a chain on one line', 'flowchart LR\n  A --> B --> C', { links: 2, lines: 1 }],
    ['groups joined with &', 'graph TD\n  A & B --> C & D', { links: 4, lines: 1 }],
    ['statements after the header, split by ;', 'graph LR; A-->B; B-->C;', { links: 2, lines: 2 }],
    ['link kinds and link texts', 'graph TD\nA --- B\nA -.-> C\nA ==> D\nA -- geht zu --> E\nA -->|ja| F\nA <--> G\nA ~~~ H', { links: 7, lines: 7 }],
    ['arrows inside labels and strings are no links', 'graph TD\n  A["a --> b"] --> B(x --- y)\n  C{"==>"}', { links: 1, lines: 2 }],
    ['front matter, directives and comments do not count', '---\ntitle: x --> y\n---\n%%{init: {}}%%\ngraph TD\n%% A --> B\n\n  A --> B', { links: 1, lines: 1 }],
    ['a sequence diagram has lines, not flowchart links', 'sequenceDiagram\n  A->>B: hallo\n  B-->>A: --> zurück', { links: 0, lines: 2 }],
    ['an empty source', '', { links: 0, lines: 0 }],
  ])('%s', (_, source, size) => {
    expect(diagramSize(source)).toEqual(size);
  });
});

describe('drawDecision', () => {
  it.each([
    ['a small flowchart', chain(5), { draw: true, reason: '' }],
    ['a flowchart at the link limit', chain(DIAGRAM_LIMITS.links), { draw: true, reason: '' }],
    ['a flowchart one link over', chain(DIAGRAM_LIMITS.links + 1), { draw: false, reason: `${DIAGRAM_LIMITS.links + 1} Verbindungen` }],
    ['a flowchart of 499 links', chain(499, 'flowchart LR'), { draw: false, reason: '499 Verbindungen' }],
    ['a flowchart of many nodes without links', lines('graph TD', DIAGRAM_LIMITS.lines + 1, (i) => `  N${i}[Knoten]`), { draw: false, reason: `${DIAGRAM_LIMITS.lines + 1} Zeilen` }],
    ['a small mindmap', 'mindmap\n  root((Plan))\n    A\n    B', { draw: true, reason: '' }],
    ['a sequence diagram at the line limit', lines('sequenceDiagram', DIAGRAM_LIMITS.lines, (i) => `  A->>B: ${i}`), { draw: true, reason: '' }],
    ['a sequence diagram over it', lines('sequenceDiagram', 400, (i) => `  A->>B: ${i}`), { draw: false, reason: '400 Zeilen' }],
    ['a large mindmap', lines('mindmap\n  root((Plan))', 300, (i) => `    Zweig ${i}`), { draw: false, reason: '301 Zeilen' }],
    ['a class diagram with many relations within the line limit', lines('classDiagram', 100, (i) => `  K${i} <|-- K${i + 1}`), { draw: false, reason: '100 Verbindungen' }],
    ['a small state diagram', 'stateDiagram-v2\n  [*] --> Offen\n  Offen --> Zu', { draw: true, reason: '' }],
    ['text that is no diagram', 'hallo welt', { draw: true, reason: '' }],
  ])('%s', (_, source, decision) => {
    expect(drawDecision(source)).toEqual(decision);
  });
});
