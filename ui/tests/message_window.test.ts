// The window of the message list: which messages are in the page for a view, padding true to the
// whole list, measured heights kept per message and text, the reading position held while heights
// above it change, the end reached when following, a jump to a message.
import { beforeEach, describe, expect, it } from 'vitest';
import {
  MAX_RENDERED,
  MessageHeights,
  anchorAt,
  anchoredScrollTop,
  clearMeasuredHeights,
  endScrollTop,
  estimateHeight,
  jumpAnchor,
  messageWindow,
  type Sized,
} from '$lib/view/message_window';

const EST = 100; // every estimate in these cases
const msgs = (n: number, prefix = 'm'): Sized[] => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}`, content: `Text ${i}` }));
const heightsOf = (list: Sized[]): MessageHeights => {
  const h = new MessageHeights(() => EST);
  h.setWidth(800);
  h.sync(list);
  return h;
};

beforeEach(() => clearMeasuredHeights());

describe('heights and offsets', () => {
  it.each<[string, (h: MessageHeights, list: Sized[]) => void, { tops: number[]; total: number; known: boolean[] }]>([
    ['all estimated', () => {}, { tops: [0, 100, 200, 300], total: 400, known: [false, false, false, false] }],
    ['one measured moves those below it', (h) => h.measure(1, 250), { tops: [0, 100, 350, 450], total: 550, known: [false, true, false, false] }],
    ['measured again at another width: the old height stands in, as an estimate', (h) => {
      h.measure(1, 250);
      h.setWidth(500);
    }, { tops: [0, 100, 350, 450], total: 550, known: [false, false, false, false] }],
    ['a changed text keeps the old height until measured again', (h, list) => {
      h.measure(2, 40);
      list[2] = { ...list[2], content: 'anders' };
      h.sync([...list]);
    }, { tops: [0, 100, 200, 240], total: 340, known: [false, false, false, false] }],
    ['a text changed to one of the same length counts as not measured', (h, list) => {
      h.measure(2, 40);
      h.measure(3, 60);
      list[2] = { ...list[2], content: 'Text 9' };
      list[3] = { ...list[3] };
      h.sync([...list]);
    }, { tops: [0, 100, 200, 240], total: 300, known: [false, false, false, true] }],
  ])('%s', (_name, act, expected) => {
    const list = msgs(4);
    const h = heightsOf(list);
    act(h, list);
    expect([0, 1, 2, 3].map((i) => h.top(i))).toEqual(expected.tops);
    expect(h.total).toBe(expected.total);
    expect([0, 1, 2, 3].map((i) => h.known(i))).toEqual(expected.known);
  });

  it('a session shown again finds its messages measured, also in a new list of new objects', () => {
    const first = heightsOf(msgs(3));
    first.measure(0, 30);
    first.measure(2, 70);
    const again = heightsOf(msgs(3)); // rows loaded again: equal ids and texts, other objects
    expect([again.known(0), again.known(1), again.known(2)]).toEqual([true, false, true]);
    expect(again.total).toBe(30 + EST + 70);
  });

  it('estimates grow with the text, its code blocks and tool calls, and shrink with more width', () => {
    const short = estimateHeight({ id: 'a', content: 'Hallo' }, 800);
    const long = estimateHeight({ id: 'a', content: 'x '.repeat(2000) }, 800);
    const code = estimateHeight({ id: 'a', content: '```js\n' + 'a();\n'.repeat(30) + '```' }, 800);
    const tools = estimateHeight({ id: 'a', content: 'Hallo', toolCalls: [{}, {}] }, 800);
    expect(long).toBeGreaterThan(short * 5);
    expect(code).toBeGreaterThan(30 * 18);
    expect(tools).toBeGreaterThan(short);
    expect(estimateHeight({ id: 'a', content: 'x '.repeat(2000) }, 1600)).toBeLessThan(long);
  });

  it('indexAt finds the message under a height, the last one beyond the end', () => {
    const h = heightsOf(msgs(5));
    expect([-10, 0, 99, 100, 250, 499, 10_000].map((y) => h.indexAt(y))).toEqual([0, 0, 0, 1, 2, 4, 4]);
  });

  it('prepending, appending and replacing messages keeps ids and offsets right', () => {
    const list = msgs(3);
    const h = heightsOf(list);
    h.measure(1, 300);
    const prepended = [...msgs(2, 'old'), ...list, ...msgs(1, 'new')];
    h.sync(prepended);
    expect(['old0', 'old1', 'm0', 'm1', 'm2', 'new0'].map((id) => h.indexOf(id))).toEqual([0, 1, 2, 3, 4, 5]);
    expect(h.top(4)).toBe(4 * EST + 200);
    h.sync(msgs(2, 'x'));
    expect([h.indexOf('m1'), h.indexOf('x1'), h.total]).toEqual([-1, 1, 2 * EST]);
  });

  // Older messages read a page at a time go in front of the list: the heights and positions must
  // be those of the whole list worked out afresh, whatever part of the offsets was up to date.
  it.each<[string, (h: MessageHeights) => void]>([
    ['offsets up to date', (h) => void h.total],
    ['offsets stale below a measured message', (h) => h.measure(2, 33)],
    ['offsets up to date part of the way', (h) => void h.top(3)],
    ['offsets never worked out', () => {}],
  ])('messages put in front, %s before each page, give the offsets of the whole list', (_name, between) => {
    const estimate = (m: Sized) => 50 + m.content.length;
    const list = msgs(5);
    const h = new MessageHeights(estimate);
    h.sync(list);
    h.measure(0, 70);
    let whole = list;
    for (const page of [msgs(3, 'a'), msgs(1, 'b'), msgs(4, 'c')]) {
      between(h);
      whole = [...page, ...whole];
      h.sync(whole);
    }
    const fresh = new MessageHeights(estimate);
    fresh.sync(whole);
    expect(whole.map((m) => h.indexOf(m.id))).toEqual(whole.map((_, i) => i));
    expect(whole.map((_, i) => h.top(i))).toEqual(whole.map((_, i) => fresh.top(i)));
    expect(h.total).toBe(fresh.total);
    h.sync(whole.slice(2)); // and the list can still shrink from the front
    expect([h.indexOf(whole[0].id), h.indexOf(whole[2].id), h.total]).toEqual([-1, 0, fresh.total - fresh.top(2)]);
  });
});

describe('messageWindow', () => {
  const view = 500;
  it.each<[string, { n: number; scrollTop: number; atEnd: boolean }, { start: number; end: number }]>([
    ['at the end: the last messages and half a view above them', { n: 2000, scrollTop: 0, atEnd: true }, { start: 2000 - 8, end: 2000 }],
    ['at the top: half a view below the view', { n: 2000, scrollTop: 0, atEnd: false }, { start: 0, end: 8 }],
    ['in the middle: half a view on each side', { n: 2000, scrollTop: 100_000, atEnd: false }, { start: 997, end: 1008 }],
    ['a short list is in the page whole', { n: 3, scrollTop: 0, atEnd: true }, { start: 0, end: 3 }],
  ])('%s', (_name, c, expected) => {
    const h = heightsOf(msgs(c.n));
    const w = messageWindow(h, { scrollTop: c.scrollTop, viewHeight: view, atEnd: c.atEnd });
    expect({ start: w.start, end: w.end }).toEqual(expected);
    // The padding stands in for exactly the messages outside: the scroll extent is the whole list.
    expect(w.padTop).toBe(h.top(w.start));
    expect(w.padTop + (h.top(w.end) - h.top(w.start)) + w.padBottom).toBe(h.total);
  });

  it('never puts more than MAX_RENDERED messages into the page, however small the estimates', () => {
    const h = new MessageHeights(() => 1);
    h.sync(msgs(10_000));
    for (const place of [{ scrollTop: 0, atEnd: true }, { scrollTop: 5_000, atEnd: false }]) {
      const w = messageWindow(h, { ...place, viewHeight: 800 });
      expect(w.end - w.start).toBe(MAX_RENDERED);
      if (!place.atEnd) expect(w.start).toBeLessThanOrEqual(5_000);
      if (!place.atEnd) expect(w.end).toBeGreaterThan(5_000);
    }
  });

  it('scrolled to the end, the end scroll position shows the last message whole', () => {
    const h = heightsOf(msgs(50));
    h.measure(49, 380);
    expect(endScrollTop(h, view)).toBe(49 * EST + 380 - view);
    expect(endScrollTop(heightsOf(msgs(2)), view)).toBe(0);
  });
});

describe('reading position', () => {
  it.each<[string, (h: MessageHeights, list: Sized[]) => Sized[] | void, number]>([
    ['a message above grows: the view moves down with it', (h) => void h.measure(3, 400), 1000 + 300],
    ['messages above turn out smaller than estimated', (h) => {
      for (let i = 5; i < 10; i++) h.measure(i, 60);
    }, 1000 - 5 * 40],
    ['a message below grows: nothing moves', (h) => void h.measure(12, 900), 1000],
    ['new messages appended: nothing moves', (h, list) => [...list, ...msgs(5, 'neu')], 1000],
    ['older messages put in front: the view moves by their height', (h, list) => [...msgs(3, 'alt'), ...list], 1000 + 300],
  ])('%s', (_name, change, expected) => {
    const list = msgs(20);
    const h = heightsOf(list);
    const anchor = anchorAt(h, 1030, list)!;
    expect(anchor).toEqual({ id: 'm10', within: 30 });
    const next = change(h, list);
    if (next) h.sync(next);
    expect(anchoredScrollTop(h, anchor)).toBe(expected + 30);
  });

  it('a view partly above the first message read keeps its distance to it while older ones come in front', () => {
    const list = msgs(20);
    const h = heightsOf(list);
    const anchor = anchorAt(h, -200, list)!;
    expect(anchor).toEqual({ id: 'm0', within: -200 });
    expect(anchoredScrollTop(h, anchor)).toBe(-200);
    h.sync([...msgs(3, 'alt'), ...list]);
    expect(anchoredScrollTop(h, anchor)).toBe(300 - 200);
  });

  it('an anchor whose message is gone holds nothing', () => {
    const list = msgs(5);
    const h = heightsOf(list);
    const anchor = anchorAt(h, 250, list)!;
    h.sync(list.filter((m) => m.id !== anchor.id));
    expect(anchoredScrollTop(h, anchor)).toBeNull();
    expect(anchorAt(heightsOf([]), 0, [])).toBeNull();
  });

  it('a jump puts the message at the top of the view, also once its real height is known', () => {
    const list = msgs(2000);
    const h = heightsOf(list);
    const target = jumpAnchor(h, 'm1200')!;
    expect(anchoredScrollTop(h, target)).toBe(1200 * EST);
    // The messages around it come into the page and are measured: it stays at the view's top.
    for (let i = 1190; i < 1210; i++) h.measure(i, 150);
    expect(anchoredScrollTop(h, target)).toBe(1190 * EST + 10 * 150);
    const w = messageWindow(h, { scrollTop: anchoredScrollTop(h, target)!, viewHeight: 500, atEnd: false });
    expect(w.start).toBeLessThanOrEqual(1200);
    expect(w.end).toBeGreaterThan(1203);
    expect(jumpAnchor(h, 'fehlt')).toBeNull();
  });
});
