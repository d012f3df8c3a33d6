// Start script of every window: mounts the app for the window's role, then loads what the first
// paint does not need (the Markdown pipeline) once the page has loaded and painted. The main
// window's page already holds its first screen, rendered when the UI was built: the app takes it
// over (hydrates it) rather than building it again.

import { hydrate, mount } from 'svelte';
import App from './App.svelte';
import { windowRoute } from '$lib/routes';
import { loadMarkdownPipeline } from './chat/content_view';
import './app.css';

// After the load event and the first paint that follows it (a timer set in a frame callback runs
// after that frame is painted).
function afterFirstPaint(fn: () => void): void {
  const later = (): void => void requestAnimationFrame(() => setTimeout(fn, 0));
  if (document.readyState === 'complete') later();
  else addEventListener('load', later, { once: true });
}

async function start(): Promise<void> {
  if (import.meta.env.DEV && !window.__VELMORA__) {
    const { installDevBridge } = await import('./lib/bridge/dev');
    installDevBridge();
  }
  const target = document.getElementById('app')!;
  const screen = target.firstElementChild;
  if (screen && windowRoute() === 'main') {
    // Where the screen's computed text or attributes differ from the app's, hydration sets the
    // app's values in place ({@html} content and src/srcset keep the build's); a block that
    // takes another branch is rebuilt. Only a screen whose nodes do not line up is thrown away and
    // mounted afresh (then `hydrated` below is false).
    hydrate(App, { target });
  } else {
    target.replaceChildren();
    mount(App, { target });
  }
  // The end-to-end harness waits for this mark; the start-up benchmark's breakdown reads it too.
  performance.mark('app-mounted', { detail: { hydrated: !!screen?.isConnected } });
  afterFirstPaint(() => void loadMarkdownPipeline());
}

void start();
