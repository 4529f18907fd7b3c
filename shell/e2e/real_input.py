"""A person's input for the window tests: the X server's own pointer and
keyboard, driven by xdotool through the XTEST extension, so that the web view
gets them as it gets a hand's (the caret a click places, the focus Tab moves,
the activation Enter gives), not as events a script makes inside the page."""
import subprocess
import time


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, text=True).stdout


class Window:
    """The X window of the page a driver shows, found by the page's title."""

    def __init__(self, driver, timeout=15):
        self.driver = driver
        title = driver.title
        end = time.time() + timeout
        ids = []
        while not ids and time.time() < end:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                               capture_output=True, text=True)
            ids = r.stdout.split()
            if not ids:
                time.sleep(0.1)
        if not ids:
            raise AssertionError(f"no X window titled {title!r}")
        self.id = ids[-1]

    def origin(self):
        """Where the web view's top left corner is on the screen; the view
        fills the window."""
        geometry = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", self.id).split())
        size = self.driver.execute_script("return [window.innerWidth, window.innerHeight];")
        assert [int(geometry["WIDTH"]), int(geometry["HEIGHT"])] == size, (geometry, size)
        return int(geometry["X"]), int(geometry["Y"])

    def focus(self):
        xdotool("windowfocus", "--sync", self.id)

    def click_at(self, element, fx=0.5, fy=0.5):
        """A real click at the fraction (fx, fy) of the element's box."""
        r = self.driver.execute_script("const r = arguments[0].getBoundingClientRect();"
                                       "return [r.left, r.top, r.width, r.height];", element)
        x0, y0 = self.origin()
        x = x0 + round(r[0] + fx * r[2])
        y = y0 + round(r[1] + fy * r[3])
        self.focus()
        xdotool("mousemove", "--sync", x, y)
        xdotool("click", "1")

    def key(self, *names):
        self.focus()
        xdotool("key", "--delay", "40", *names)

    def type(self, text):
        self.focus()
        xdotool("type", "--delay", "30", text)
