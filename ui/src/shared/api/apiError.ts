// The single error shape for an answer the service did not accept. Each member of the service's
// error body falls back on its own, so a body with only a message still gets a usable code.

export class ApiError extends Error {
  readonly code: string;
  readonly statusCode: number;
  readonly details?: unknown;

  constructor(code: string, message: string, statusCode: number, details?: unknown) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.statusCode = statusCode;
    this.details = details;
  }

  /** Builds the error from a status and the raw body text, whatever that text is. */
  static fromBody(statusCode: number, bodyText: string): ApiError {
    let body: unknown;
    try {
      body = JSON.parse(bodyText);
    } catch {
      body = undefined;
    }
    const fields = typeof body === 'object' && body !== null && !Array.isArray(body) ? body : {};
    const { code, message, details } = fields as Record<string, unknown>;
    return new ApiError(
      typeof code === 'string' && code !== '' ? code : `http_${statusCode}`,
      typeof message === 'string' && message !== '' ? message : `Ошибка сети (${statusCode})`,
      statusCode,
      details,
    );
  }

  /** Reads the whole body of a failed response; a body that cannot be read counts as not JSON. */
  static async fromResponse(response: Response): Promise<ApiError> {
    let text: string;
    try {
      text = await response.text();
    } catch {
      text = '';
    }
    return ApiError.fromBody(response.status, text);
  }
}

/**
 * What a screen shows for a failure it has no wording of its own for: the error's message when it
 * has one (an ApiError always does), else the screen's fallback. A bare shell error string has no
 * message and gets the fallback.
 */
export function messageOf(error: unknown, fallback: string): string {
  if (typeof error === 'object' && error !== null) {
    const { message } = error as { message?: unknown };
    if (typeof message === 'string' && message.trim() !== '') return message;
  }
  return fallback;
}
