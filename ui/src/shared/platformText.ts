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
  // session keeps global keys and synthetic ones from its own windows. The Linux texts say what the
  // user can do about it, not which X extension does the work.
  permissionMicHint: {
    windows: 'Нужен для записи голоса. Если доступ запрещён — включите его в параметрах Windows.',
    linux:
      'Нужен для записи голоса. Если микрофон недоступен — проверьте в настройках звука, что он подключён, выбран для записи и не выключен.',
  },
  // What a Wayland session needs will be a card of its own ("Горячая клавиша на Wayland") once the
  // program has a Wayland key path; until then this text names the way that works there today.
  permissionHotkeyHint: {
    windows:
      'Хук клавиатуры активен сразу. Оговорка: события окон, запущенных от администратора, не приходят, если Vocadra запущен без прав администратора (UIPI). Запустите Vocadra от администратора, если диктуете в такие окна.',
    linux:
      'Клавиши отслеживаются через X-сервер сразу, без отдельного разрешения. Оговорка: на Wayland окна других программ клавиши не передают — назначьте в настройках клавиатуры системы сочетание с командой «vocadra --dictation toggle».',
  },
  permissionPasteHint: {
    windows:
      'Текст вставляется через буфер обмена и Ctrl+V (SendInput). Та же оговорка UIPI про окна от администратора.',
    linux:
      'Текст вставляется через буфер обмена и Ctrl+V, в терминалы — их собственным сочетанием. Та же оговорка про Wayland: в окна Wayland-программ вставка не доходит — скопируйте текст из «Истории».',
  },
  permissionLoopbackStatus: {
    windows: 'Не требует разрешения (WASAPI loopback)',
    linux: 'Не требует разрешения',
  },
  permissionLoopbackHint: {
    windows:
      'Для записи созвонов системный звук читается напрямую с устройства вывода — отдельный системный грант не нужен.',
    linux:
      'Для записи созвонов системный звук читается с устройства вывода по умолчанию — отдельное разрешение не нужно. Выберите в настройках звука то, на котором слышите собеседника.',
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
