// The platform Studio runs on. The UI is served to this computer's own browser only, so the
// browser's platform is the program's: texts about Windows-only services pick their words here.
export const onWindows = /^Win/.test(globalThis.navigator?.platform || '');

// Words about Windows-only services, and what Studio does in their place elsewhere: the desktop's
// media players over MPRIS, a login autostart entry, drives mounted under a folder.
export const SYSTEM_WORDS = {
  windows: {
    busy: 'Windows says another program has the pad open. Quit Vantorel Config (or Vantorel Basic, Tolvaquin) from its tray icon and Studio reconnects within a couple of seconds.',
    nothingPlaying: 'Nothing is playing. Start music in Spotify, a browser, Media Player or any app that shows in the Windows volume flyout.',
    readMedia: 'Read media from Windows',
    onlineCovers: "Each song is looked up by artist, title and album (iTunes, then Deezer) for the album cover: the picture players hand Windows is often the previous song's. Only artist, title and album are sent.",
    autostart: 'Start with Windows (in the tray)',
    drive: 'Automatic, e.g. E:\\',
    busyToast: 'The pad is open in another program. Close Vantorel Config or Tolvaquin, then Studio connects by itself.',
    heldReason: 'Another app holds the pad (Vantorel Config?). Close it, then press Reconnect.',
    notBack: "The pad didn't come back. Check the USB cable (try another port, not a hub), and close Vantorel Config if it's open: it holds the pad.",
  },
  other: {
    busy: 'Another program has the pad\'s serial port open, a serial terminal for one. Close it and Studio reconnects within a couple of seconds.',
    nothingPlaying: 'Nothing is playing. Start music in Spotify, a browser or any player that shows in your desktop\'s media controls (MPRIS).',
    readMedia: 'Read media from the desktop (MPRIS)',
    onlineCovers: "Each song is looked up by artist, title and album (iTunes, then Deezer) for the album cover: the picture players hand over is often the previous song's. Only artist, title and album are sent.",
    autostart: 'Start when I log in (in the tray)',
    drive: 'Automatic, e.g. /media/you/PAD',
    busyToast: "The pad's serial port is open in another program, a serial terminal for one. Close it, then Studio connects by itself.",
    heldReason: "Another program has the pad's serial port open. Close it, then press Reconnect.",
    notBack: "The pad didn't come back. Check the USB cable (try another port, not a hub), and close any other program that has the pad's serial port open.",
  },
};

export const systemWords = (windows = onWindows) => SYSTEM_WORDS[windows ? 'windows' : 'other'];

// Why what waits for the user to step away does not happen where the program has no idle time
// (GET /api/saver's idleKnown false); every page that says so says it in these words.
export const AWAY_UNSEEN = 'Studio cannot tell on this desktop when you step away.';
