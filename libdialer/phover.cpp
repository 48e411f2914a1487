// libdialer: the phone library. Its components (the phone-line controller,
// the dialing rules and the phone service) are not built yet; this file only
// gives the library a translation unit.
