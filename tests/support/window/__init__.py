"""The one harness for Kelvo's window tests and window benchmarks.

    driver   WebKitWebDriver: start it, connect, poll, stop
    x11      the X server side: xdotool, Kelvo's windows, real file drags
    png      small PNGs in code and screenshots decoded without libraries
    page     KelvoWindow: the page driven like a user (buttons, dialogs, drops)
    session  KelvoSession and KelvoTestCase: a private home per test, the
             bridge called from the page, links kept from a real browser
    cli      kelvo-cli beside the kelvo under test, to compare results with

A suite puts tests/support on sys.path and imports from here; tests/page and
tests/shell/e2e keep a `harness` module of their own that only re-exports.
"""
