// The ready sound against a recording stand-in for the page's audio output: which tones are
// scheduled, when, and how loud.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { forgetAudioContext, playReadySound } from './readySound';

type Call = [string, ...number[]];

class FakeParam {
  constructor(
    private readonly calls: Call[],
    private readonly name: string,
  ) {}
  setValueAtTime(v: number, t: number) {
    this.calls.push([`${this.name}.set`, v, t]);
  }
  linearRampToValueAtTime(v: number, t: number) {
    this.calls.push([`${this.name}.linear`, v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.calls.push([`${this.name}.exp`, v, t]);
  }
}

const made: FakeContext[] = [];
class FakeContext {
  currentTime = 5;
  state = 'suspended';
  resumed = 0;
  tones: Call[][] = [];
  destination = {};
  constructor() {
    made.push(this);
  }
  resume() {
    this.resumed += 1;
    this.state = 'running';
    return Promise.resolve();
  }
  createOscillator() {
    const calls: Call[] = [];
    this.tones.push(calls);
    return {
      type: '',
      frequency: new FakeParam(calls, 'hz'),
      connect: () => undefined,
      start: (t: number) => calls.push(['start', t]),
      stop: (t: number) => calls.push(['stop', t]),
    };
  }
  createGain() {
    const calls = this.tones.at(-1)!;
    return { gain: new FakeParam(calls, 'gain'), connect: () => undefined };
  }
}

const round = (calls: Call[]) =>
  calls.map(([name, ...values]) => [name, ...values.map((v) => Math.round(v * 10000) / 10000)]);

beforeEach(() => {
  made.length = 0;
  forgetAudioContext();
  globalThis.AudioContext = FakeContext as unknown as typeof AudioContext;
});
afterEach(() => {
  delete (globalThis as { AudioContext?: unknown }).AudioContext;
});

describe('playReadySound', () => {
  it('soft: one 880 Hz tone of 120 ms at 0.12, rising in 10 ms, stopped 20 ms after its end', () => {
    playReadySound('soft');
    expect(made).toHaveLength(1);
    expect(made[0]!.resumed).toBe(1);
    expect(made[0]!.tones.map(round)).toEqual([
      [
        ['hz.set', 880, 5],
        ['gain.set', 0, 5],
        ['gain.linear', 0.12, 5.01],
        ['gain.exp', 0.0001, 5.12],
        ['start', 5],
        ['stop', 5.14],
      ],
    ]);
  });

  it('system: 660 Hz for 90 ms, then 990 Hz 90 ms after its start for 110 ms, both at 0.1', () => {
    playReadySound('system');
    expect(made[0]!.tones.map(round)).toEqual([
      [
        ['hz.set', 660, 5],
        ['gain.set', 0, 5],
        ['gain.linear', 0.1, 5.01],
        ['gain.exp', 0.0001, 5.09],
        ['start', 5],
        ['stop', 5.11],
      ],
      [
        ['hz.set', 990, 5.09],
        ['gain.set', 0, 5.09],
        ['gain.linear', 0.1, 5.1],
        ['gain.exp', 0.0001, 5.2],
        ['start', 5.09],
        ['stop', 5.22],
      ],
    ]);
  });

  it('none plays nothing, and later sounds share the one output', () => {
    playReadySound('none');
    expect(made).toHaveLength(0);
    playReadySound('soft');
    playReadySound('soft');
    expect(made).toHaveLength(1);
    expect(made[0]!.tones).toHaveLength(2);
  });
});
