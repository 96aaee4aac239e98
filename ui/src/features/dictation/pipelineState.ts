// The state of one dictation as the main page's pipeline publishes it to every window
// ("pipeline:state"): the HUD draws it, the tray and the history button follow it. An "error" with
// `notice` is good news shown the same way ("Текст скопирован").
export type PipelineState =
  | { phase: 'idle' }
  | { phase: 'recording'; elapsedMs: number }
  | { phase: 'transcribing' }
  | { phase: 'cleaning'; partial: string }
  | { phase: 'error'; message: string; notice?: boolean };

export type PipelinePhase = PipelineState['phase'];
