import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ApiError } from '../../shared/api/apiError';
import { type TestService } from '../../shared/api/testService';
import { removeTestShell } from '../../shared/testShell';
import { profileMessage, useProfileStore } from './profileStore';
import { installIntegrationsService, profile } from './testIntegrations';

let service: TestService;
beforeEach(async () => {
  service = await installIntegrationsService();
});
afterEach(removeTestShell);

const store = () => useProfileStore.getState();

describe('the profile store', () => {
  it.each([
    ['the answer names it', 'work', 'work'],
    ['only a profile says so', null, 'home'],
  ])('orders the list and finds the default profile when %s', async (_, named, expected) => {
    service.route('GET /v1/profiles', () => ({
      json: {
        profiles: [profile('work', 2), profile('home', 1, { isDefault: true })],
        defaultProfileId: named,
      },
    }));
    await store().refresh();
    expect(store().profiles.map((p) => p.id)).toStrictEqual(['home', 'work']);
    expect(store().selectedProfileId()).toBe(expected);
  });

  it('keeps a selection while its profile exists and falls back to the default once it is gone', async () => {
    let profiles = [profile('home', 1, { isDefault: true }), profile('work', 2)];
    service.route('GET /v1/profiles', () => ({ json: { profiles } }));
    await store().refresh();
    store().select('work');
    await store().refresh();
    expect(store().selectedProfile()?.id).toBe('work');
    // Deleted on another device.
    profiles = [profiles[0]!];
    await store().refresh();
    expect([store().selectedId, store().selectedProfileId()]).toStrictEqual([null, 'home']);
  });

  it('ignores a choice of a profile it does not know', async () => {
    service.route('GET /v1/profiles', () => ({
      json: { profiles: [profile('home', 1), profile('work', 2)] },
    }));
    await store().refresh();
    store().select('work');
    store().select('elsewhere');
    expect(store().selectedId).toBe('work');
  });

  it.each([
    ['the service’s message', () => ({ status: 500, json: { code: 'internal', message: 'Сбой' } }), 'Сбой'],
    ['no answer', () => Promise.reject(new Error('')), 'Не удалось загрузить профили'],
  ])('a failed list keeps the profiles it had and gives %s', async (_, reply, error) => {
    service.route('GET /v1/profiles', () => ({ json: { profiles: [profile('home', 1)] } }));
    await store().refresh();
    service.route('GET /v1/profiles', reply);
    await store().refresh();
    expect(store()).toMatchObject({ error, loading: false });
    expect(store().profiles).toHaveLength(1);
  });

  it('creates, changes and deletes through the service, reading the list again after each', async () => {
    let profiles = [profile('home', 1, { isDefault: true })];
    service.route('GET /v1/profiles', () => ({ json: { profiles } }));
    service.route('POST /v1/profiles', () => {
      profiles = [...profiles, profile('new', 2, { name: 'Рабочий' })];
      return { status: 201, json: profiles[1] };
    });
    service.route('PATCH /v1/profiles/new', () => {
      profiles = [profiles[0]!, { ...profiles[1]!, name: 'Работа' }];
      return { json: profiles[1] };
    });
    service.route('DELETE /v1/profiles/new', () => {
      profiles = [profiles[0]!];
      return { status: 204 };
    });

    expect((await store().create('Рабочий')).id).toBe('new');
    expect(store().profiles.map((p) => p.name)).toStrictEqual(['home', 'Рабочий']);
    expect((await store().update('new', { name: 'Работа' })).name).toBe('Работа');
    expect(store().profiles.map((p) => p.name)).toStrictEqual(['home', 'Работа']);
    await store().remove('new');
    expect(store().profiles.map((p) => p.id)).toStrictEqual(['home']);
    expect(service.calls.map((c) => `${c.method} ${c.path}`)).toStrictEqual([
      'POST /v1/profiles',
      'GET /v1/profiles',
      'PATCH /v1/profiles/new',
      'GET /v1/profiles',
      'DELETE /v1/profiles/new',
      'GET /v1/profiles',
    ]);
  });

  it('hands a refused change to the caller', async () => {
    service.route('POST /v1/profiles', () => ({
      status: 409,
      json: { code: 'profile_name_taken', message: 'x' },
    }));
    service.route('DELETE /v1/profiles/p', () => ({ status: 404, json: { code: 'profile_not_found' } }));
    await expect(store().create('Дом')).rejects.toMatchObject({ code: 'profile_name_taken' });
    await expect(store().remove('p')).rejects.toMatchObject({ code: 'profile_not_found' });
  });
});

describe('profile messages', () => {
  it.each([
    ['profile_name_taken', 'anything', 'Профиль с таким именем уже есть'],
    ['profile_name_reserved', 'anything', 'Это имя зарезервировано — выберите другое'],
    ['profile_default_conflict', 'anything', 'Не удалось назначить основным — попробуйте ещё раз'],
    ['profile_not_found', 'anything', 'Профиль не найден'],
    ['invalid_input', 'The name must have 1 to 80 characters', 'The name must have 1 to 80 characters'],
    ['toString', 'Что-то пошло не так', 'Что-то пошло не так'],
  ])('%s', (code, message, shown) => {
    expect(profileMessage(new ApiError(code, message, 400))).toBe(shown);
  });

  it('falls back when the failure carries no message', () => {
    expect(profileMessage('network_error')).toBe('Не удалось сохранить профиль');
  });
});
