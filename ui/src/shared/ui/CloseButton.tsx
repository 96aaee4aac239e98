import { CloseIcon } from './icons';

/** An icon button with a cross, named by `label`. */
export function CloseButton({
  className = 'icon-button',
  label,
  size = 16,
  onClick,
}: {
  className?: string;
  label: string;
  size?: number;
  onClick(): void;
}) {
  return (
    <button type="button" className={className} title={label} aria-label={label} onClick={onClick}>
      <CloseIcon size={size} />
    </button>
  );
}
