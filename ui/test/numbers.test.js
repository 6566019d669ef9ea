import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settledInteger, typedInteger } from '../src/lib/numbers.js';

test('the bulk outline thickness settles in 1-5 and never on 0', () => {
  assert.equal(typedInteger('', 1, 5), null);
  assert.equal(typedInteger('3', 1, 5), 3);
  assert.equal(typedInteger('9', 1, 5), null);
  for (const [text, settled] of [
    ['', 2],
    ['0', 1],
    ['9', 5],
    ['x', 2],
  ])
    assert.equal(settledInteger(text, 2, 1, 5), settled, text);
});
