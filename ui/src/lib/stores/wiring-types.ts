// Payload of the UI's own session-created event.
export interface SessionCreatedPayload {
  id: string;
}
