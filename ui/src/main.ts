// Start script of every window: mounts the app for the window's route, then loads what the first
// paint does not need (the Markdown pipeline) once the page has loaded.

import { mount } from 'svelte';
import App from './App.svelte';
import { loadMarkdownPipeline } from './chat/content_view';
import './app.css';

function afterLoad(fn: () => void): void {
  if (document.readyState === 'complete') setTimeout(fn, 0);
  else addEventListener('load', () => setTimeout(fn, 0), { once: true });
}

async function start(): Promise<void> {
  if (import.meta.env.DEV && !window.__VELMORA__) {
    const { installDevBridge } = await import('./lib/bridge/dev');
    installDevBridge();
  }
  mount(App, { target: document.getElementById('app')! });
  // Marks for the start-up benchmark's breakdown (bench/startup.mjs).
  performance.mark('app-mounted');
  afterLoad(() => void loadMarkdownPipeline());
}

void start();
