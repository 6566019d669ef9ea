import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clickSelection, NO_SELECTION, selectionModifiers } from '../src/lib/selection.js';

const images = ['a', 'b', 'c', 'd', 'e'].map((name) => ({ fullPath: '/art/' + name + '.png' }));
const p = (name) => '/art/' + name + '.png';

// Each case: clicks from nothing selected, then the paths selected (in list order).
test('clicks select as a file manager does, in list order', () => {
  const plain = {};
  const ctrl = { toggle: true };
  const shift = { extend: true };
  const both = { toggle: true, extend: true };
  for (const [label, clicks, expected] of [
    ['a click selects one', [['c', plain]], ['c']],
    [
      'another click replaces it',
      [
        ['c', plain],
        ['a', plain],
      ],
      ['a'],
    ],
    [
      'ctrl-click adds, in list order',
      [
        ['d', plain],
        ['b', ctrl],
      ],
      ['b', 'd'],
    ],
    [
      'ctrl-click removes a selected one',
      [
        ['b', plain],
        ['d', ctrl],
        ['b', ctrl],
      ],
      ['d'],
    ],
    [
      'shift-click selects the run from the last click',
      [
        ['b', plain],
        ['d', shift],
      ],
      ['b', 'c', 'd'],
    ],
    [
      'upwards as well',
      [
        ['d', plain],
        ['b', shift],
      ],
      ['b', 'c', 'd'],
    ],
    [
      'shift again keeps the first end',
      [
        ['b', plain],
        ['e', shift],
        ['c', shift],
      ],
      ['b', 'c'],
    ],
    [
      'ctrl+shift adds the run to what is selected',
      [
        ['a', plain],
        ['c', ctrl],
        ['e', both],
      ],
      ['a', 'c', 'd', 'e'],
    ],
    ['shift with nothing clicked yet selects one', [['c', shift]], ['c']],
    [
      'a path not listed changes nothing',
      [
        ['b', plain],
        ['zz', ctrl],
      ],
      ['b'],
    ],
  ]) {
    let selection = NO_SELECTION;
    for (const [name, modifiers] of clicks) selection = clickSelection(selection, images, p(name), modifiers);
    assert.deepEqual(selection.paths, expected.map(p), label);
  }
});

test('Ctrl or Cmd toggles, Shift extends', () => {
  assert.deepEqual(selectionModifiers({ ctrlKey: true }), { toggle: true, extend: false });
  assert.deepEqual(selectionModifiers({ metaKey: true, shiftKey: true }), { toggle: true, extend: true });
  assert.deepEqual(selectionModifiers({}), { toggle: false, extend: false });
});
