"""mirel.js in a web page: headless Chromium, driven by Selenium, loads the
module from a server on 127.0.0.1 and fingerprints the shared vectors; the
blocks and merits must be the vectors' own, bit for bit."""

import functools
import http.server
import os
import shutil
import threading
from pathlib import Path

import pytest

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
VECTORS = Path(__file__).resolve().parent.parent / "data" / "vectors"
CASES = [("chirps-8k-mono", 8000, 1), ("silence-burst-tone-8k-mono", 8000, 1),
         ("chirps-44k1-stereo", 44100, 2)]

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
    pytest.skip("Chromium or its driver is not installed (Debian chromium, chromium-driver)",
                allow_module_level=True)

from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

# The page loads the module as a page would, fingerprints each vector and
# leaves the results in window.results.
PAGE = """<!doctype html>
<meta charset="utf-8">
<title>mirel.js</title>
<script src="mirel.js"></script>
<script>
const cases = %s;
createMirel().then(async (mirel) => {
  const results = {};
  for (const [name, rate, channels] of cases) {
    const bytes = await (await fetch(name + '.pcm')).arrayBuffer();
    const r = mirel.analyse(new Int16Array(bytes), rate, channels);
    const hex = [];
    for (let at = 0; at < r.blocks.length; at += 8) {
      hex.push(Array.from(r.blocks.subarray(at, at + 8),
                          (b) => b.toString(16).padStart(2, '0')).join(''));
    }
    results[name] = { blocks: hex, merits: [r.levelDb, r.roughness, r.levelChange] };
  }
  window.results = results;
}).catch((error) => { window.results = { error: String(error) }; });
</script>
"""


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    module = Path(os.environ["MIREL_JS"])
    root = tmp_path_factory.mktemp("site")
    shutil.copy(module, root / "mirel.js")
    shutil.copy(module.with_suffix(".wasm"), root / "mirel.wasm")
    for name, _, _ in CASES:
        shutil.copy(VECTORS / (name + ".pcm"), root / (name + ".pcm"))
    (root / "index.html").write_text(PAGE % [list(case) for case in CASES])
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(root))
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield "http://127.0.0.1:%d/" % server.server_address[1]
    server.shutdown()
    server.server_close()
    thread.join()


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--user-data-dir=" + str(tmp_path_factory.mktemp("chromium"))]:
        options.add_argument(argument)
    service = webdriver.ChromeService(executable_path=CHROMEDRIVER) if hasattr(webdriver, "ChromeService") \
        else webdriver.chrome.service.Service(executable_path=CHROMEDRIVER)
    driver = webdriver.Chrome(service=service, options=options)
    yield driver
    driver.quit()


def expected(name):
    lines = (VECTORS / (name + ".txt")).read_text().split("\n")
    lines = [line for line in lines if line]
    merits = dict(field.split("=") for field in lines[-1].split()[2:])
    return lines[:-1], [float(merits[key]) for key in ("level_db", "roughness", "level_change")]


def test_the_page_fingerprints_the_vectors_exactly(site, browser):
    browser.get(site)
    results = WebDriverWait(browser, 60).until(lambda b: b.execute_script("return window.results"))
    assert "error" not in results, results.get("error")
    for name, _, _ in CASES:
        blocks, merits = expected(name)
        assert results[name]["blocks"] == blocks, name
        assert results[name]["merits"] == merits, name
