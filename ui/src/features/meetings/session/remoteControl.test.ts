// `vocadra --call start|stop` against the stand-in page: the remote-control events start and stop a
// call through the controller, leave other recordings alone and are declined before sign-in.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useSettingsStore } from '../../settings';
import { installCallRemoteControl } from './remoteControl';
import { callsTo, fire, page, phase, record, sent, session, setUpPage, tearDownPage } from './testSession';
import { BackendEvent } from '../../../shared/events';

let signedIn: boolean;
let stopListening: () => void;

const remote = (action: string) => fire(BackendEvent.remoteControl, { target: 'call', action });
const logged = () => sent('frontend_log').map((args) => args.message);

beforeEach(async () => {
  await setUpPage();
  for (const cmd of [
    'frontend_log',
    'shell:window.show',
    'shell:window.set_focus',
    'shell:notification.show',
  ])
    page.service.shell.handle(cmd, () => null);
  page.service.shell.handle('shell:notification.permission', () => 'granted');
  signedIn = true;
  stopListening = installCallRemoteControl({ signedIn: () => signedIn });
});

afterEach(() => {
  stopListening();
  tearDownPage();
});

describe('a remote-control call action', () => {
  it('start records a call as "Записать" does, and stop ends it with the send countdown', async () => {
    await remote('start');
    expect(phase()).toEqual({ kind: 'recording', source: 'CALL', meetingId: 'm1' });
    expect(sent('meeting_start')).toEqual([{ source: 'CALL' }]);
    expect(callsTo('POST /v1/meeting/initiate')).toHaveLength(1);

    await remote('start');
    expect(callsTo('POST /v1/meeting/initiate')).toHaveLength(1);
    expect(logged()).toContain('remote control: call start ignored while recording');

    await remote('stop');
    expect(sent('meeting_stop')).toHaveLength(1);
    expect(phase().kind).toBe('countdown');
  });

  it('stop leaves a meeting that is not a call recording', async () => {
    await record('IN_PERSON', 1000);
    await remote('stop');
    expect(sent('meeting_stop')).toHaveLength(0);
    expect(phase()).toMatchObject({ kind: 'recording', source: 'IN_PERSON' });
    expect(logged()).toContain('remote control: call stop ignored while recording');
  });

  it('start before the recording notice was accepted opens it and brings the main window forward', async () => {
    useSettingsStore.setState({ meetingConsentGiven: false });
    await remote('start');
    expect(session().consentOpen).toBe(true);
    expect(phase().kind).toBe('idle');
    expect(sent('shell:window.show')).toEqual([{ label: 'main' }]);
    expect(sent('shell:window.set_focus')).toEqual([{ label: 'main' }]);
  });

  it('before sign-in, start records nothing and says why in a notification', async () => {
    signedIn = false;
    await remote('start');
    expect(phase().kind).toBe('idle');
    expect(sent('meeting_start')).toHaveLength(0);
    expect(logged()).toContain('remote control: call start ignored, nobody is signed in');
    expect(sent('shell:notification.show')).toEqual([
      { title: 'Войдите в Vocadra', body: 'Записывать созвоны можно после входа в аккаунт.' },
    ]);
  });
});
