import { useState } from 'react';
import { openExternal } from '../../shared/desktop';
import { platformText, textPlatform } from '../../shared/platformText';
import { probeMicrophone } from '../dictation';
import { useSettingsStore } from '../settings';
import { AppMark } from '../../shared/ui/AppMark';
import { CheckIcon, MicIcon } from '../../shared/ui/icons';

export const MIC_PRIVACY_SETTINGS = 'ms-settings:privacy-microphone';
const STEP_COUNT = 4;

type Probe = 'idle' | 'checking' | 'ok' | 'failed';

function ProgressDots({ step }: { step: number }) {
  return (
    <div
      className="guide__dots"
      role="progressbar"
      aria-valuemin={1}
      aria-valuemax={STEP_COUNT}
      aria-valuenow={step + 1}
    >
      {Array.from({ length: STEP_COUNT }, (_, i) => (
        <span key={i} className={`guide__dot${i === step ? ' guide__dot--current' : ''}`} />
      ))}
    </div>
  );
}

function MicrophoneStep() {
  const [probe, setProbe] = useState<Probe>('idle');
  const check = () => {
    setProbe('checking');
    probeMicrophone().then(
      () => setProbe('ok'),
      () => setProbe('failed'),
    );
  };
  return (
    <>
      <div className="guide__icon" aria-hidden="true">
        <MicIcon size={28} />
      </div>
      <h1 className="guide__title">Доступ к микрофону</h1>
      <p className="guide__text">{platformText('guideMicPermission')}</p>
      <div className="guide__probe">
        <button
          type="button"
          className="button button--secondary"
          disabled={probe === 'checking'}
          onClick={check}
        >
          Проверить микрофон
        </button>
        <div className="guide__probe-result" aria-live="polite">
          {probe === 'checking' && <span className="spinner" aria-label="Проверяем" />}
          {probe === 'ok' && <span className="guide__ok">Микрофон работает ✓</span>}
          {probe === 'failed' && (
            <span className="guide__failed">
              Доступ к микрофону закрыт.{' '}
              {/* Linux desktops share no address for their sound settings; the text above says where. */}
              {textPlatform() === 'windows' && (
                <button
                  type="button"
                  className="link"
                  onClick={() => void openExternal(MIC_PRIVACY_SETTINGS)}
                >
                  Открыть параметры
                </button>
              )}
            </span>
          )}
        </div>
      </div>
    </>
  );
}

function HotkeyStep() {
  const label = useSettingsStore((s) => s.hotkey.label);
  return (
    <>
      <div className="guide__icon guide__icon--key" aria-hidden="true">
        <kbd className="keycap keycap--large">{label}</kbd>
      </div>
      <h1 className="guide__title">Горячая клавиша</h1>
      <p className="guide__text">
        По умолчанию — {label}. Зажмите её и продиктуйте что-нибудь в поле ниже. Поменять можно в настройках.
      </p>
      {/* The test dictation is pasted wherever focus is, so the field must hold it from the start. */}
      <textarea
        className="guide__field"
        placeholder="Здесь появится надиктованный текст…"
        rows={3}
        autoFocus
      />
    </>
  );
}

const READY_POINTS = ['Распознавание и очистка текста', 'Работа в любом приложении', 'История диктовок'];

/** Shown once, after the first sign-in, until the user finishes it. */
export function FirstRunGuide() {
  const [step, setStep] = useState(0);
  const finish = useSettingsStore((s) => s.set);
  const back = () => setStep((s) => Math.max(0, s - 1));
  const next = () => setStep((s) => Math.min(STEP_COUNT - 1, s + 1));

  return (
    <div className="guide">
      <div className="guide__card">
        <ProgressDots step={step} />
        <div className="guide__step" key={step}>
          {step === 0 && (
            <>
              <div className="guide__mark">
                <AppMark size={72} />
              </div>
              <h1 className="guide__title">Добро пожаловать в Vocadra</h1>
              <p className="guide__text">{platformText('guideAnyApp')}</p>
            </>
          )}
          {step === 1 && <MicrophoneStep />}
          {step === 2 && <HotkeyStep />}
          {step === 3 && (
            <>
              <h1 className="guide__title">Готово!</h1>
              <ul className="guide__points">
                {READY_POINTS.map((point) => (
                  <li key={point}>
                    <span className="guide__tick" aria-hidden="true">
                      <CheckIcon size={14} />
                    </span>
                    {point}
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
        <div className="guide__actions">
          {step === 0 && (
            <button type="button" className="button button--primary" onClick={next}>
              Начать
            </button>
          )}
          {(step === 1 || step === 2) && (
            <>
              <button type="button" className="button button--ghost" onClick={back}>
                Назад
              </button>
              <button type="button" className="button button--primary" onClick={next}>
                Далее
              </button>
            </>
          )}
          {step === 3 && (
            <button
              type="button"
              className="button button--primary"
              onClick={() => finish('hasOnboarded', true)}
            >
              Начать
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
