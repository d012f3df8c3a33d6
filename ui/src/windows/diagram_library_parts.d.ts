// The diagram library's parts that the presentation window loads one task at a time before the
// library itself (provided by the build, scripts/diagram_steps.mjs; empty outside it).
declare module 'virtual:diagram-library-parts' {
  export const libraryParts: Array<() => Promise<unknown>>;
}
