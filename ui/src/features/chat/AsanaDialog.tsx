// Sending a record's tasks to Asana: where to (workspace, project or a new one, assignee) and which
// tasks, the confident ones ticked from the start.
import { useEffect, useRef, useState } from 'react';
import { Dialog, DialogFooter, DialogTitle } from '../../shared/ui/Dialog';
import { isConfidentTask, type AsanaSent, type MeetingTask } from '../meetings';
import { AsanaFields } from './AsanaFields';
import { useAsanaForm } from './asanaForm';
import { sendTasks } from './asanaSend';
import { AsanaTasks } from './AsanaTasks';
import './chat.css';

export { NO_TASKS_TEXT } from './AsanaTasks';
export const WORKSPACES_FAILED_TEXT = 'Не удалось загрузить workspace';

export interface AsanaDialogProps {
  meetingId: string;
  /** The record's tasks, in its order. */
  tasks: readonly MeetingTask[];
  /** Closes the dialog; with where the tasks went when they were sent. */
  onClose(sent: AsanaSent | null): void;
}

export function AsanaDialog({ meetingId, tasks, onClose }: AsanaDialogProps) {
  const choices = useAsanaForm(tasks);
  const { form, workspaces, workspacesFailed, teams } = choices;
  const [ticked, setTicked] = useState<ReadonlySet<number>>(
    () => new Set(tasks.flatMap((task, index) => (isConfidentTask(task) ? [index] : []))),
  );
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const dismiss = () => {
    // A send under way must be seen through: its outcome is what the record shows.
    if (!sending) onClose(null);
  };

  const toggle = (index: number) =>
    setTicked((current) => {
      const next = new Set(current);
      if (!next.delete(index)) next.add(index);
      return next;
    });

  async function send(): Promise<void> {
    setError(null);
    setSending(true);
    // In the record's order, whatever order they were ticked in.
    const chosen = tasks.filter((_, index) => ticked.has(index));
    const outcome = await sendTasks(meetingId, form, teams, chosen);
    if (!alive.current) return;
    setSending(false);
    if (outcome.ok) onClose({ projectName: outcome.projectName });
    else setError(outcome.error);
  }

  const blankName = form.project.kind === 'new' && form.newProjectName.trim() === '';
  const canSend = !sending && ticked.size > 0 && !blankName && form.workspace !== '';

  return (
    <Dialog className="asana-dialog" onClose={dismiss} over>
      <DialogTitle className="asana-dialog__title">Отправить в Asana</DialogTitle>

      {workspaces === null ? (
        <div className="asana-dialog__loading">
          <span className="spinner" aria-label="Загрузка" />
        </div>
      ) : (
        <div className="asana-dialog__body">
          {workspacesFailed ? (
            <p className="asana-error" role="alert">
              {WORKSPACES_FAILED_TEXT}
            </p>
          ) : (
            <AsanaFields choices={choices} disabled={sending} />
          )}
          <AsanaTasks tasks={tasks} ticked={ticked} onToggle={toggle} />
          {error && (
            <p className="asana-error" role="alert">
              {error}
            </p>
          )}
        </div>
      )}

      <DialogFooter className="asana-dialog__footer">
        <button type="button" className="button button--ghost" disabled={sending} onClick={dismiss}>
          Отмена
        </button>
        <button
          type="button"
          className="button button--primary"
          disabled={!canSend}
          onClick={() => void send()}
        >
          {sending ? 'Отправляем…' : `Отправить (${ticked.size})`}
        </button>
      </DialogFooter>
    </Dialog>
  );
}
