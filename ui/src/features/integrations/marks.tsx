// The small marks of the two linked services, drawn rather than loaded like every other icon.

export function AsanaMark({ size = 22 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" className="service-mark">
      <circle cx="12" cy="7" r="4.2" fill="#f06a6a" />
      <circle cx="6.2" cy="16" r="4.2" fill="#f06a6a" />
      <circle cx="17.8" cy="16" r="4.2" fill="#f06a6a" />
    </svg>
  );
}

export function DriveMark({ size = 22 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" className="service-mark">
      <path d="M8.6 3.5h6.8l7 12.1h-6.8z" fill="#ffba00" />
      <path d="M8.6 3.5 12 9.4 5 21.5l-3.4-5.9z" fill="#0f9d58" />
      <path d="M5 21.5h14l3.4-5.9H8.4z" fill="#4285f4" />
    </svg>
  );
}

/** The green tick before a linked account's name. */
export function Tick() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" className="integration-tick">
      <path
        d="m5 12.5 4.5 4.5L19 7.5"
        fill="none"
        stroke="currentColor"
        strokeWidth="2.6"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

/** The mark of the amber notes that ask the user to do something first. */
export function InfoMark({ size = 16 }: { size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      aria-hidden="true"
    >
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 11v5.5" />
      <path d="M12 7.8h.01" />
    </svg>
  );
}
