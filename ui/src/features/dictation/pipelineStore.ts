// The dictation's state in the main page's memory (never persisted): the published state and the
// recent microphone levels.
import { create } from 'zustand';
import type { PipelineState } from './pipelineState';

export const KEPT_LEVELS = 48;

export interface PipelineStoreState {
  state: PipelineState;
  levels: number[];
  setState(state: PipelineState): void;
  pushLevel(level: number): void;
  reset(): void;
}

export const usePipelineStore = create<PipelineStoreState>()((set) => ({
  state: { phase: 'idle' },
  levels: [],
  setState: (state) => set({ state }),
  pushLevel: (level) => set((s) => ({ levels: [...s.levels, level].slice(-KEPT_LEVELS) })),
  reset: () => set({ state: { phase: 'idle' }, levels: [] }),
}));
