// The platform Studio runs on. The UI is served to this computer's own browser only, so the
// browser's platform is the program's: texts about Windows-only services pick their words here.
export const onWindows = /^Win/.test(globalThis.navigator?.platform || '');
