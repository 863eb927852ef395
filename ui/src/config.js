// The disk server the core uses when none is configured; the core holds the same address.
export const DEFAULT_SERVER = 'https://disk.orvella.ru';
