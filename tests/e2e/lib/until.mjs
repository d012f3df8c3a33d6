// Polls `probe` until it answers something truthy (returned), or fails after `timeoutMs` with the
// last answer in the message.
export async function until(what, probe, timeoutMs = 15_000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await new Promise((r) => setTimeout(r, everyMs));
  }
  throw new Error(`Zeitüberschreitung: ${what} (zuletzt ${JSON.stringify(last)})`);
}
