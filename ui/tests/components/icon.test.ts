// Icons are drawn from markup strings: their shapes must land in the SVG namespace (HTML-namespace
// <path> elements would draw nothing), at the size asked for.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import Icon from '../../src/components/Icon.svelte';
import { ICONS, type IconName } from '../../src/components/icons';

const SVG = 'http://www.w3.org/2000/svg';

afterEach(cleanup);

describe('Icon', () => {
  it.each(Object.keys(ICONS) as IconName[])('draws %s as SVG shapes', (name) => {
    const { container } = render(Icon, { name });
    const svg = container.querySelector('svg')!;
    const shapes = [...svg.children];
    expect(shapes.length).toBeGreaterThan(0);
    for (const shape of shapes) expect(shape.namespaceURI).toBe(SVG);
    expect(svg.getAttribute('aria-hidden')).toBe('true');
  });

  it.each([
    [undefined, '16'],
    [14, '14'],
    ['sm', '14'],
    ['lg', '20'],
  ] as const)('size %s gives %s px', (size, px) => {
    const { container } = render(Icon, { name: 'search', ...(size === undefined ? {} : { size }) });
    const svg = container.querySelector('svg')!;
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual([px, px]);
  });
});
