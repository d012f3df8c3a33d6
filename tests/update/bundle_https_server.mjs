// A small HTTPS file server for the bundle tests: serves the files of one directory under any
// path prefix ("/api/packages/owner/generic/velmora/latest/NAME" -> DIR/NAME), answers 404 for
// the rest, prints "port N" once listening and ends when its standard input closes.
// Usage: node bundle_https_server.mjs CERT KEY DIR
import { readFileSync, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:https';
import { basename, join } from 'node:path';

const [cert, key, dir] = process.argv.slice(2);
const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
    const name = basename(decodeURIComponent(new URL(req.url, 'https://x').pathname));
    const file = join(dir, name);
    if (req.method !== 'GET' || !name || !existsSync(file) || !statSync(file).isFile()) {
        res.writeHead(404);
        res.end('not found');
        return;
    }
    const body = readFileSync(file);
    res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': body.length });
    res.end(body);
});
server.listen(0, '127.0.0.1', () => process.stdout.write(`port ${server.address().port}\n`));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
