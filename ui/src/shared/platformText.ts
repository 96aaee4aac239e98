// Texts that name a place or a mechanism only Windows has. Each one is kept next to the words the
// Linux build shows instead, so the two are changed together and no page spells either itself.
const PLATFORM_TEXTS = {
  micNoAudio: {
    windows: 'Микрофон не дал звука — проверьте доступ к микрофону в настройках Windows',
    linux: 'Микрофон не дал звука — проверьте микрофон в настройках звука',
  },
  meetingNoAudio: {
    windows:
      'Микрофон не дал звука. Проверьте: Параметры Windows → Конфиденциальность → Микрофон → доступ для классических приложений.',
    linux:
      'Микрофон не дал звука. Проверьте: настройки звука → Вход → выбранный микрофон, его громкость и выключение звука.',
  },
  micOpenFailed: {
    windows: 'Не удалось открыть микрофон — проверьте доступ в настройках Windows',
    linux: 'Не удалось открыть микрофон — проверьте его в настройках звука',
  },
  guideMicPermission: {
    windows: 'При первой записи Windows спросит разрешение на микрофон. Нажмите «Разрешить».',
    linux: 'Vocadra записывает с микрофона, выбранного в настройках звука. Проверьте, что он подключён.',
  },
  guideAnyApp: {
    windows: 'Зажмите клавишу, говорите — текст появится там, где курсор. В любом приложении Windows.',
    linux: 'Зажмите клавишу, говорите — текст появится там, где курсор. В любом приложении.',
  },
  signInSubtitle: {
    windows: 'Голос в текст — где угодно на Windows',
    linux: 'Голос в текст — где угодно на Linux',
  },
  themeHint: {
    windows: '«Авто» следует за темой Windows',
    linux: '«Авто» следует за темой системы',
  },
  autostartHint: {
    windows: 'Vocadra будет стартовать вместе с Windows',
    linux: 'Vocadra будет стартовать при входе в систему',
  },
  // The permissions tab. Windows has a privacy switch for the microphone and an integrity level
  // that keeps keys and pastes from elevated windows; an X11 desktop has neither, but a Wayland
  // session keeps global keys and synthetic ones from its own windows.
  permissionMicHint: {
    windows: 'Нужен для записи голоса. Если доступ запрещён — включите его в параметрах Windows.',
    linux:
      'Нужен для записи голоса. Если микрофон недоступен — проверьте в настройках звука (PulseAudio или PipeWire), что устройство ввода подключено, выбрано и не выключено.',
  },
  permissionHotkeyHint: {
    windows:
      'Хук клавиатуры активен сразу. Оговорка: события окон, запущенных от администратора, не приходят, если Vocadra запущен без прав администратора (UIPI). Запустите Vocadra от администратора, если диктуете в такие окна.',
    linux:
      'Клавиши читаются через X11 (XInput2) сразу, без отдельного разрешения. Оговорка: в сеансе Wayland глобальные клавиши из окон Wayland-приложений не приходят — для диктовки в любом окне войдите в сеанс X11 (Xorg).',
  },
  permissionPasteHint: {
    windows:
      'Текст вставляется через буфер обмена и Ctrl+V (SendInput). Та же оговорка UIPI про окна от администратора.',
    linux:
      'Текст вставляется через буфер обмена X11 и Ctrl+V (XTest). Та же оговорка про Wayland: в окна Wayland-приложений нажатие не доходит.',
  },
  permissionLoopbackStatus: {
    windows: 'Не требует разрешения (WASAPI loopback)',
    linux: 'Не требует разрешения (монитор PulseAudio/PipeWire)',
  },
  permissionLoopbackHint: {
    windows:
      'Для записи созвонов системный звук читается напрямую с устройства вывода — отдельный системный грант не нужен.',
    linux:
      'Для записи созвонов системный звук читается с монитора устройства вывода в PulseAudio/PipeWire — отдельный системный грант не нужен.',
  },
} as const satisfies Record<string, { windows: string; linux: string }>;

export type PlatformTextId = keyof typeof PLATFORM_TEXTS;
export type TextPlatform = 'windows' | 'linux';

function detectPlatform(): TextPlatform {
  // Synchronous on purpose: these texts are part of the first paint. The engine names the system in
  // its user agent ("Windows NT …" or "X11; Linux …").
  return typeof navigator !== 'undefined' && /Windows/.test(navigator.userAgent) ? 'windows' : 'linux';
}

let platform: TextPlatform = detectPlatform();

/** The text for the system the program runs on. */
export function platformText(id: PlatformTextId): string {
  return PLATFORM_TEXTS[id][platform];
}

/** The system the texts are worded for, for the few places that differ in more than words. */
export function textPlatform(): TextPlatform {
  return platform;
}

/** Every text of one system, for tests that check the table as a whole. */
export function platformTexts(of: TextPlatform): Record<PlatformTextId, string> {
  const result = {} as Record<PlatformTextId, string>;
  for (const id of Object.keys(PLATFORM_TEXTS) as PlatformTextId[]) result[id] = PLATFORM_TEXTS[id][of];
  return result;
}

/** For tests: word the texts as on the given system (no argument: as detected). */
export function setTextPlatformForTest(to?: TextPlatform): void {
  platform = to ?? detectPlatform();
}
