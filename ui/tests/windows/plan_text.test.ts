// Plan detection and the slides cut from a plan-like answer: the rules for headings, fences,
// lengths (in code points: an emoji counts once and is never cut in half) and the fallbacks.
import { describe, expect, it } from 'vitest';
import type { Slide } from '$lib/bridge';
import { isPlanText } from '../../src/windows/plan_detect';
import { buildPlanSlides, planOverview } from '../../src/windows/plan_slides';
import { simplifyMarkdown } from '../../src/windows/simplify_markdown';

/** Filler without plan words, headings or numbered lines. */
const FILLER = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit. '.repeat(4);
const sections = (n: number, prefix = '## ') => Array.from({ length: n }, (_, i) => `${prefix}Teil ${i + 1}\nInhalt\n`).join('');
const numbered = (n: number) => Array.from({ length: n }, (_, i) => `${i + 1}. Punkt`).join('\n') + '\n';
/** `n` code points: "x" repeated, with an emoji (two UTF-16 units) at the end. */
const codePoints = (n: number) => 'x'.repeat(n - 1) + '🚀';

/** No lone surrogate: the text survives an encode/decode round trip unchanged. */
const wholeCharacters = (s: string) => new TextDecoder().decode(new TextEncoder().encode(s)) === s;

describe('isPlanText', () => {
  const mermaid = '```mermaid\ngraph TD\nA-->B\n```\n';
  it.each<[string, string, boolean]>([
    ['empty', '', false],
    ['199 code points with a mermaid fence', mermaid + codePoints(199 - [...mermaid].length), false],
    ['200 code points with a mermaid fence (more UTF-16 units than that is not what counts)', mermaid + codePoints(200 - [...mermaid].length), true],
    ['199 code points, over 200 UTF-16 units', mermaid + '🚀'.repeat(199 - [...mermaid].length), false],
    ['mermaid fence in any letter case', '```MerMaid\ngraph\n```\n' + FILLER, true],
    ['a fence of another word starting "mermaid"', '```mermaidish\ngraph\n```\n' + FILLER, false],
    ['three sections and "Phase"', sections(3) + 'Die erste Phase beginnt.\n' + FILLER, true],
    ['three sections, plan word in upper case', sections(3) + 'REIHENFOLGE\n' + FILLER, true],
    ['three sections without a plan word', sections(3) + FILLER, false],
    ['plan word only inside longer words', sections(3) + 'Planung, Planänderung, Schrittweite, Phasenlage\n' + FILLER, false],
    ['three "###" sections and a plan word', sections(3, '### ') + 'Plan\n' + FILLER, false],
    ['"##" without white space is no section', sections(3, '##') + 'Plan\n' + FILLER, false],
    ['two sections and four numbered lines', sections(2) + numbered(4) + FILLER, true],
    ['two sections and three numbered lines', sections(2) + numbered(3) + FILLER, false],
    ['one section and four numbered lines', sections(1) + numbered(4) + FILLER, false],
    ['numbered lines need white space after the dot', sections(2) + '1.a\n2.b\n3.c\n4.d\n' + FILLER, false],
    ['indented headings are not at a line start', sections(3, ' ## ') + 'Plan\n' + FILLER, false],
  ])('%s', (_, text, expected) => {
    expect(isPlanText(text)).toBe(expected);
  });
});

describe('simplifyMarkdown', () => {
  it.each<[string, string, string]>([
    ['emphasis and code spans', 'Das **ist** *so* `klar`.', 'Das ist so klar.'],
    ['shortest matches', '**a** und **b**', 'a und b'],
    ['marks across a line break stay', '**a\nb**', '**a\nb**'],
    ['bullets at line starts only', '- eins\n* zwei\n  - drei\n-nicht', '• eins\n• zwei\n  - drei\n-nicht'],
    ['table separator rows emptied, other rows kept', '| a | b |\n|---|:--:|\n| 1 | 2 |', '| a | b |\n\n| 1 | 2 |'],
    ['three or more line breaks become two', 'a\n\n\n\nb\n\n\nc', 'a\n\nb\n\nc'],
    ['an emptied separator between blank lines collapses', 'a\n\n|--|\n\nb', 'a\n\nb'],
    ['fence lines keep their backticks', '```ts\nconst a = 1;\n```', '```ts\nconst a = 1;\n```'],
    ['trimmed', '\n\n  Text  \n', 'Text'],
    ['emoji inside marks', '**🚀 los**', '🚀 los'],
  ])('%s', (_, input, expected) => {
    expect(simplifyMarkdown(input)).toBe(expected);
  });
});

describe('planOverview', () => {
  it.each<[string, string, string]>([
    ['the text before the first section, without the title line', '# Titel\nEinleitung, lang genug dafür.\n## A\nx', 'Einleitung, lang genug dafür.'],
    ['a short intro gives the numbered section list', '# Titel\nKurz.\n## Erstens\nx\n## Zweitens\ny', '1. Erstens\n2. Zweitens'],
    ['only the first title line goes', '# Eins\n# Zwei und noch ein wenig mehr\n## A', '# Zwei und noch ein wenig mehr'],
    ['nothing at all gives the note', '# Titel\n', 'Plan wird im Detail auf den folgenden Slides angezeigt.'],
  ])('%s', (_, text, expected) => {
    expect(planOverview(text)).toBe(expected);
  });

  it('an overview over 500 code points ends in "..." after 497, never inside an emoji', () => {
    for (const intro of ['a'.repeat(496) + '🎓'.repeat(10), '🎓'.repeat(600), 'b'.repeat(501)]) {
      const overview = planOverview(`# T\n${intro}\n## A\nx`);
      expect([...overview]).toHaveLength(500);
      expect(overview.endsWith('...')).toBe(true);
      expect(intro.startsWith(overview.slice(0, -3))).toBe(true);
      expect(wholeCharacters(overview)).toBe(true);
    }
    expect(planOverview(`# T\n${'c'.repeat(500)}\n## A`)).toBe('c'.repeat(500));
  });
});

describe('buildPlanSlides', () => {
  it('overview, then per section its diagrams, code blocks and text, in that order', () => {
    const text = [
      '# Umbau der Datenbank',
      'Wir stellen die Speicherung in drei Schritten um.',
      '## Architektur',
      'Die Schichten **trennen** sich sauber voneinander, siehe `db`.',
      '```ts',
      'const a = 1;',
      '```',
      '```mermaid',
      'graph TD',
      '  A-->B',
      '```',
      '## Dateien',
      '```bash title',
      'npm test',
      '```',
      '## Leer',
      '',
      '## Kurz',
      'Nur ein kurzer Satz hier, knapp.',
      '### Unterpunkt bleibt im Text',
    ].join('\n');
    expect(buildPlanSlides(text)).toEqual<Slide[]>([
      { type: 'text', title: '📋 Umbau der Datenbank', content: 'Wir stellen die Speicherung in drei Schritten um.' },
      { type: 'mermaid', title: 'Architektur', content: 'graph TD\n  A-->B' },
      { type: 'code', title: 'Architektur', content: 'const a = 1;', language: 'ts' },
      { type: 'text', title: 'Architektur', content: 'Die Schichten trennen sich sauber voneinander, siehe db.' },
      { type: 'code', title: 'Dateien', content: 'npm test', language: 'bash' },
      { type: 'text', title: 'Kurz', content: 'Nur ein kurzer Satz hier, knapp.\n### Unterpunkt bleibt im Text' },
    ]);
  });

  it('a section text of 30 code points or fewer outside its fences gives no text slide', () => {
    const body = (n: number) => `# P\nEinleitung mit genug Zeichen.\n## S\n${codePoints(n)}\n\`\`\`sh\nls\n\`\`\``;
    expect(buildPlanSlides(body(30)).map((s) => s.type)).toEqual(['text', 'code']);
    expect(buildPlanSlides(body(31)).map((s) => s.type)).toEqual(['text', 'code', 'text']);
    expect(buildPlanSlides(body(31))[2].content).toBe(codePoints(31));
  });

  it('a fence without a language stays in the text; its inside is no code slide', () => {
    const slides = buildPlanSlides('# P\n## S\nVorher ein Satz.\n```\nroh\n```\nNachher ein Satz.');
    expect(slides.slice(1)).toEqual([{ type: 'text', title: 'S', content: 'Vorher ein Satz.\n```\nroh\n```\nNachher ein Satz.' }]);
  });

  it('without usable sections: one text slide titled like the plan with the simplified text', () => {
    const answer = 'Hier **der** Ablauf:\n```mermaid\ngraph LR\nA-->B\n```\n' + FILLER;
    expect(buildPlanSlides(answer)).toEqual<Slide[]>([
      { type: 'text', title: '📋 Plan', content: answer.trim() },
      { type: 'text', title: 'Plan', content: simplifyMarkdown(answer) },
    ]);
    expect(buildPlanSlides(answer)[1].content).toContain('```mermaid\ngraph LR');

    // Sections whose bodies are empty or short count as none.
    const titled = '# Vorhaben\n## A\n\n## B\nkurz';
    expect(buildPlanSlides(titled)[1]).toEqual({ type: 'text', title: 'Vorhaben', content: '# Vorhaben\n## A\n\n## B\nkurz' });
  });

  it('the single text slide holds the first 2000 code points, never half an emoji', () => {
    const long = '# T\n' + '🧭'.repeat(3000);
    const [, slide] = buildPlanSlides(long);
    expect([...slide.content]).toHaveLength(2000);
    expect(slide.content).toBe(('# T\n' + '🧭'.repeat(1996)).trim());
    expect(wholeCharacters(slide.content)).toBe(true);
  });
});
