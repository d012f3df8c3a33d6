// Server-side entry of the build: renders the main window's first screen to HTML, which the build
// puts into the start page (scripts/build.mjs with scripts/start_page.mjs); the app then hydrates it instead of building it.
import { render } from 'svelte/server';
import App from './App.svelte';

export function renderMainPage(): { head: string; body: string } {
  const { head, body } = render(App, { props: { pathname: '/' } });
  return { head, body };
}
