// The same measurement with the npm package whatsapp-chat-parser, which
// run.sh installs into a folder under build/ (never into the source tree).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resourceUsage } from 'node:process';
import { resolve } from 'node:path';

const [, , modulesDir, file] = process.argv;
const require = createRequire(resolve(modulesDir) + '/');
const parser = require('whatsapp-chat-parser');
const parseString = parser.parseString ?? parser.default?.parseString;

const text = readFileSync(file, 'utf8');
const bytes = Buffer.byteLength(text, 'utf8');
const rssBefore = resourceUsage().maxRSS / 1024;
const t0 = process.hrtime.bigint();
const messages = parseString(text);
const t1 = process.hrtime.bigint();
const secs = Number(t1 - t0) / 1e9;
const mb = bytes / 1e6;
console.log(
  `node     ${mb.toFixed(1).padStart(8)} MB  ${String(messages.length).padStart(8)} messages  ${secs.toFixed(3).padStart(6)} s` +
    `  ${(mb / secs).toFixed(1).padStart(8)} MB/s  peak RSS ${(resourceUsage().maxRSS / 1024).toFixed(1).padStart(7)} MB` +
    ` (text loaded: ${rssBefore.toFixed(1)} MB)`,
);
