// A server that never answers and ignores the end of its input: it writes its process id
// to the file named by argv[2] and then idles until it is killed.
import { writeFileSync } from 'node:fs';

writeFileSync(process.argv[2], String(process.pid));
process.stdin.resume();
process.stdin.on('end', () => {});
setInterval(() => {}, 1000);
