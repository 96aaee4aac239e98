import { afterEach, describe, expect, it } from 'vitest';
import { TrayStateAggregator, reportTrayState, type TrayComponent, type TrayState } from './trayState';
import { installTestShell, removeTestShell } from './testShell';

afterEach(removeTestShell);

function aggregator() {
  const sent: TrayState[] = [];
  return { tray: new TrayStateAggregator((state) => sent.push(state)), sent };
}

describe('TrayStateAggregator', () => {
  it.each<[string, [TrayComponent, TrayState][], TrayState]>([
    [
      'recording beats an available update',
      [
        ['update', 'update'],
        ['dictation', 'recording'],
      ],
      'recording',
    ],
    [
      'recording beats processing',
      [
        ['meeting', 'processing'],
        ['dictation', 'recording'],
      ],
      'recording',
    ],
    [
      'processing beats an error',
      [
        ['dictation', 'error'],
        ['meeting', 'processing'],
      ],
      'processing',
    ],
    [
      'an error beats an update',
      [
        ['update', 'update'],
        ['meeting', 'error'],
      ],
      'error',
    ],
    [
      'an update beats idle',
      [
        ['dictation', 'idle'],
        ['update', 'update'],
      ],
      'update',
    ],
  ])('%s', (_name, reports, winner) => {
    const { tray, sent } = aggregator();
    for (const [component, state] of reports) tray.report(component, state);
    expect(tray.winner()).toBe(winner);
    expect(sent.at(-1)).toBe(winner);
  });

  it('falls back to the next state when the winning component goes idle', () => {
    const { tray, sent } = aggregator();
    tray.report('update', 'update');
    tray.report('dictation', 'recording');
    tray.report('dictation', 'idle');
    expect(sent).toStrictEqual(['update', 'recording', 'update']);
  });

  it('sends only when the winner changes', () => {
    const { tray, sent } = aggregator();
    tray.report('dictation', 'idle'); // idle is where the tray starts
    tray.report('dictation', 'recording');
    tray.report('meeting', 'processing'); // recording still wins
    tray.report('dictation', 'recording');
    tray.report('update', 'update');
    tray.report('dictation', 'processing'); // meeting was already processing
    tray.report('meeting', 'idle'); // dictation keeps it processing
    tray.report('dictation', 'idle');
    expect(sent).toStrictEqual(['recording', 'processing', 'update']);
  });
});

describe('reportTrayState', () => {
  it('broadcasts the winner as "tray:state"', () => {
    const shell = installTestShell();
    const heard: unknown[] = [];
    shell.listen('tray:state', (payload) => heard.push(payload));
    reportTrayState('meeting', 'error');
    reportTrayState('meeting', 'idle');
    expect(heard).toStrictEqual(['error', 'idle']);
  });
});
