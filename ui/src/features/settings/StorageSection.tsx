// "Хранение данных": where meeting results go, how long this computer keeps meeting audio, and
// what that audio takes up now.
import { useCallback, useEffect, useRef, useState } from 'react';
import { describeLocalAudio } from './localAudioText';
import { DriveMark, InfoMark } from '../../shared/ui/icons';
import type { AccountPreferences } from './preferences';
import { Choice, SettingRow, SettingsCard, SettingsNote, type ChoiceOption } from './rows';
import {
  useAccountPreferences,
  useSettingsServices,
  type LocalAudioStats,
  type SettingsServices,
} from './settingsServices';
import { retentionSeconds, useSettingsStore, type AudioRetention } from './settingsStore';

const STORAGE_MODES: readonly ChoiceOption<AccountPreferences['meetingStorageMode']>[] = [
  { value: 'LOCAL', label: 'Локально' },
  { value: 'DRIVE', label: 'Google Drive' },
  { value: 'BOTH', label: 'Оба' },
];

const RETENTIONS: readonly ChoiceOption<AudioRetention>[] = [
  { value: '7d', label: '7 дней' },
  { value: '30d', label: '30 дней' },
  { value: 'never', label: 'Не хранить' },
];

const NO_STATS: LocalAudioStats = { count: 0, bytes: 0 };

const asStats = (answer: unknown): LocalAudioStats => {
  const { count, bytes, keptDictations } = (answer ?? {}) as Partial<LocalAudioStats>;
  const positive = (n: unknown) => (typeof n === 'number' && n > 0 ? n : 0);
  return { count: positive(count), bytes: positive(bytes), keptDictations: positive(keptDictations) };
};

/** The cache's statistics, read when the tab opens and again on `reload`. */
function useLocalAudioStats(services: SettingsServices) {
  const [stats, setStats] = useState<LocalAudioStats | null>(null);
  // Only the latest reading is shown, and only while the tab is: an earlier, slower reading must
  // not overwrite what an eviction left behind.
  const readings = useRef(0);
  const shown = useRef(true);

  const reload = useCallback(() => {
    const reading = ++readings.current;
    const settle = (value: LocalAudioStats) => {
      if (shown.current && reading === readings.current) setStats(value);
    };
    return services.audioStats().then(
      (answer) => settle(asStats(answer)),
      () => settle(NO_STATS),
    );
  }, [services]);

  useEffect(() => {
    shown.current = true;
    void reload();
    return () => {
      shown.current = false;
    };
  }, [reload]);

  return { stats, reload };
}

export function StorageSection() {
  const services = useSettingsServices();
  const { meetingStorageMode } = useAccountPreferences(services);
  const audioRetention = useSettingsStore((s) => s.audioRetention);
  const set = useSettingsStore((s) => s.set);
  const { stats, reload } = useLocalAudioStats(services);
  const [confirming, setConfirming] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [cleared, setCleared] = useState<string | null>(null);

  const changeRetention = (retention: AudioRetention) => {
    set('audioRetention', retention);
    // A failed eviction is not reported: the statistics show what is left.
    void services
      .evictAudio(retentionSeconds(retention))
      .catch(() => undefined)
      .then(reload);
  };

  const clearAll = () => {
    setClearing(true);
    void services
      .clearAudio()
      .then((answer) => {
        const unsent = answer?.keptDictations ?? 0;
        setCleared(unsent > 0 ? `Удалено, включая неотправленные диктовки: ${unsent}` : null);
      })
      .catch(() => undefined)
      .then(reload)
      .finally(() => {
        setClearing(false);
        setConfirming(false);
      });
  };

  const count = (stats?.count ?? 0) + (stats?.keptDictations ?? 0);

  return (
    <>
      <SettingsCard>
        <SettingRow label="Где хранить созвоны" hint="Аудио, транскрипт и конспект записей встреч">
          {({ labelId }) => (
            <Choice
              labelId={labelId}
              value={meetingStorageMode}
              options={STORAGE_MODES}
              onChange={(mode) => services.patchPreferences({ meetingStorageMode: mode })}
            />
          )}
        </SettingRow>
        {meetingStorageMode !== 'LOCAL' && (
          <SettingsNote mark={<InfoMark size={16} />} tone="amber">
            Подключите Google Drive во вкладке «Интеграции», чтобы записи уходили в облако.
          </SettingsNote>
        )}
        <SettingRow label="Хранить локальное аудио" hint="Кэш аудио созвонов на этом компьютере">
          {({ labelId }) => (
            <Choice
              labelId={labelId}
              value={audioRetention}
              options={RETENTIONS}
              onChange={changeRetention}
            />
          )}
        </SettingRow>
        <SettingRow
          label="Локальное аудио"
          hint={
            cleared ??
            (stats ? describeLocalAudio(stats.count, stats.bytes, stats.keptDictations) : undefined)
          }
        >
          {({ labelId }) =>
            confirming ? (
              <div className="settings-actions" role="group" aria-labelledby={labelId}>
                <button
                  type="button"
                  className="settings-button settings-button--danger"
                  disabled={clearing}
                  onClick={clearAll}
                >
                  Да, удалить
                </button>
                <button
                  type="button"
                  className="settings-button"
                  disabled={clearing}
                  onClick={() => setConfirming(false)}
                >
                  Отмена
                </button>
              </div>
            ) : (
              <button
                type="button"
                className="settings-button settings-button--danger"
                disabled={count === 0}
                onClick={() => setConfirming(true)}
              >
                Удалить всё аудио
              </button>
            )
          }
        </SettingRow>
      </SettingsCard>
      <SettingsNote mark={<DriveMark />}>
        Контент созвонов хранится на сервере не дольше 24 часов и удаляется после загрузки на клиент. История
        диктовок и настройки лежат локально на вашем компьютере.
      </SettingsNote>
    </>
  );
}
