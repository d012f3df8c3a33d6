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
    ['a sequence diagram has messages, not flowchart links', 'sequenceDiagram\n  A->>B: hallo\n  B-->>A: --> zurück\n  Note over A: a --> b\n  A-)B: x\n  A--xB: y', { links: 0, messages: 4, lines: 5 }],
    ['class relations of every kind, solid and dotted', 'classDiagram\n  A <|-- B\n  C *-- D\n  E o-- F\n  G --> H\n  I -- J\n  K ..> L\n  M ..|> N\n  O .. P\n  Q "1" --> "*" R : hat --> viele\n  class S {\n    +int wert\n  }', { links: 9, lines: 12 }],
    ['entity relations, symbols and words', 'erDiagram\n  KUNDE ||--o{ AUFTRAG : "gibt auf"\n  AUFTRAG ||..|{ POSTEN : "enthält -- x"\n  AUTO one or more to zero or many FAHRER : fährt\n  KUNDE {\n    string name\n  }', { links: 3, lines: 6 }],
    ['state transitions, a separator of concurrent states is none', 'stateDiagram-v2\n  [*] --> A\n  A --> B : weiter\n  --\n  B --> [*]', { links: 3, lines: 4 }],
    ['requirement, C4 and architecture relations', 'requirementDiagram\n  a - satisfies -> b\n  c <- copies - d', { links: 2, lines: 2 }],
    ['C4 relations', 'C4Context\n  Person(a, "A")\n  Rel(a, b, "nutzt")\n  BiRel(b, c, "x")\n  Rel_U(c, a, "y")', { links: 3, lines: 4 }],
    ['architecture edges', 'architecture-beta\n  service db(database)[DB]\n  db:L -- R:server\n  server:T --> B:disk', { links: 2, lines: 3 }],
    ['the characters of the statements and of the longest', 'graph TD\n  A["' + 'x'.repeat(1000) + '"] --> B\n  B --> C', { links: 2, lines: 2, label: 1000 + 11, chars: 8 + 1000 + 11 + 7 }],
    ['an empty source', '', { links: 0, messages: 0, lines: 0, label: 0, chars: 0 }],
  ])('%s', (_, source, size) => {
    expect(diagramSize(source)).toMatchObject(size);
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
    ['a sequence diagram at the message limit', lines('sequenceDiagram', DIAGRAM_LIMITS.messages, (i) => `  A->>B: ${i}`), { draw: true, reason: '' }],
    ['a sequence diagram of 149 messages', lines('sequenceDiagram', 149, (i) => `  A->>B: Nachricht ${i}`), { draw: false, reason: '149 Nachrichten' }],
    ['a sequence diagram of many notes', lines('sequenceDiagram', 400, (i) => `  Note over A: ${i}`), { draw: false, reason: '400 Zeilen' }],
    ['a class diagram of 140 dotted relations', lines('classDiagram', 140, (i) => `  K${i} ..> K${i + 1} : nutzt`), { draw: false, reason: '140 Verbindungen' }],
    ['a small class diagram', lines('classDiagram', 5, (i) => `  K${i} ..|> K${i + 1}`), { draw: true, reason: '' }],
    ['an entity diagram of 140 relations', lines('erDiagram', 140, (i) => `  E${i} ||--o{ E${i + 1} : hat`), { draw: false, reason: '140 Verbindungen' }],
    ['a two-line flowchart with a label of 1 MB', `graph TD\n  A["${'x'.repeat(1 << 20)}"] --> B`, { draw: false, reason: `${(1 << 20) + 11} Zeichen in einer Zeile` }],
    ['a flowchart with a label at the limit', `graph TD\n  A["${'x'.repeat(DIAGRAM_LIMITS.label - 11)}"] --> B`, { draw: true, reason: '' }],
    ['a flowchart with a label one over', `graph TD\n  A["${'x'.repeat(DIAGRAM_LIMITS.label - 10)}"] --> B`, { draw: false, reason: `${DIAGRAM_LIMITS.label + 1} Zeichen in einer Zeile` }],
    ['a flowchart of many labelled nodes', lines('graph TD', 20, (i) => `  N${i + 10}["${'Wort '.repeat(50)}"]`), { draw: false, reason: `${8 + 20 * 257} Zeichen` }],
    ['a large mindmap', lines('mindmap\n  root((Plan))', 300, (i) => `    Zweig ${i}`), { draw: false, reason: '301 Zeilen' }],
    ['a class diagram with many relations within the line limit', lines('classDiagram', 100, (i) => `  K${i} <|-- K${i + 1}`), { draw: false, reason: '100 Verbindungen' }],
    ['a small state diagram', 'stateDiagram-v2\n  [*] --> Offen\n  Offen --> Zu', { draw: true, reason: '' }],
    ['text that is no diagram', 'hallo welt', { draw: true, reason: '' }],
  ])('%s', (_, source, decision) => {
    expect(drawDecision(source)).toEqual(decision);
  });
});
