// Prints the SpookyHash V2 128-bit digests (seeds 0, 0) that
// spooky_hash_test.cpp checks, from an independent implementation:
//   npm install spookyhash@2.0.0 && node spooky_known_answers.js
// Input of length n: byte i is (i * 131 + 17) mod 256.
// Output: the 16 digest bytes in hex, first 64-bit half first, little-endian.
const spookyhash = require('spookyhash');

const lengths = [0, 1, 15, 16, 31, 32, 33, 95, 96, 191, 192, 193, 287, 288, 1000];
for (const n of lengths) {
  const input = Buffer.alloc(n);
  for (let i = 0; i < n; i++) input[i] = (i * 131 + 17) & 0xff;
  console.log(`      {${n}, "${spookyhash.hash128(input, 0n, 0n).toString('hex')}"},`);
}
