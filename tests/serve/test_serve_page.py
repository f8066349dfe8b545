"""The page of `mirel serve` in a real browser: headless Chromium, driven by
Selenium, picks clips and long files, records and listens to a microphone
that plays a file, and the page shows the tracks found, the picture of the
fingerprints and a table that fits a phone.

With MIREL_WEB_MODULE (a directory of mirel.js and mirel.wasm, which
scripts/test-wasm.sh builds) the service serves the module and the page
fingerprints in the browser; without it the page sends audio, and the
tests of the module's own blocks are skipped."""

import os
import re
import shutil
import subprocess
import wave

import pytest

from serve_fixture import DEGRADED, TOOL, Server, Service, make_catalog, piece

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
MODULE = os.environ.get("MIREL_WEB_MODULE")
# Files longer than this are followed as a tracklist instead of one query.
MAX_QUERY = 20

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
    pytest.skip("Chromium or its driver is not installed (Debian chromium, chromium-driver)",
                allow_module_level=True)

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

needs_module = pytest.mark.skipif(not MODULE, reason="MIREL_WEB_MODULE is not set: mirel.js is built and "
                                                     "these run by scripts/test-wasm.sh")


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    options = ["--threads", "2", "--max-query", str(MAX_QUERY)]
    if MODULE:
        options += ["--web-module", MODULE]
    running = Server(make_catalog(str(tmp_path_factory.mktemp("page"))), *options)
    yield running
    assert running.stop() == 0


@pytest.fixture(scope="module")
def microphone_file(tmp_path_factory):
    """The degraded sample as 16-bit WAV, which Chromium's fake microphone plays."""
    path = tmp_path_factory.mktemp("microphone") / "clip.wav"
    shutil.copyfile(DEGRADED, path)
    return str(path)


@pytest.fixture(scope="module")
def long_file(tmp_path_factory):
    """Three tracks of the catalog one after the other, 45 s in all."""
    path = str(tmp_path_factory.mktemp("long") / "three-tracks.wav")
    subprocess.run(["sox", piece("arpeggio"), piece("drums"), piece("news"), "-b", "16", path], check=True)
    return path


@pytest.fixture(scope="module")
def browser(tmp_path_factory, microphone_file):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                     "--use-file-for-fake-audio-capture=" + microphone_file,
                     "--autoplay-policy=no-user-gesture-required",
                     "--user-data-dir=" + str(tmp_path_factory.mktemp("chromium"))]:
        options.add_argument(argument)
    service = webdriver.ChromeService(executable_path=CHROMEDRIVER) if hasattr(webdriver, "ChromeService") \
        else webdriver.chrome.service.Service(executable_path=CHROMEDRIVER)
    driver = webdriver.Chrome(service=service, options=options)
    yield driver
    driver.quit()


def open_page(browser, server):
    browser.get("http://127.0.0.1:%d/" % server.port)
    note = browser.find_element(By.ID, "module-note")
    WebDriverWait(browser, 30).until(lambda _: note.text)
    return note.text


def final_status(browser, seconds):
    """The status line once the page has an answer (a match, no match or an error)."""
    status = browser.find_element(By.ID, "status")
    WebDriverWait(browser, seconds).until(
        lambda _: " at " in status.text or "no match" in status.text or status.get_attribute("class") == "error")
    return status


def page_state(browser):
    return browser.execute_script("return window.mirelPage")


def tracklist(browser):
    rows = browser.find_elements(By.CSS_SELECTOR, "#tracks tr.segment")
    return [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")] for row in rows]


def write_wav(path, rate, channels, frames, extensible):
    """16-bit PCM of a glide in each channel, with a chunk before the samples
    and, when `extensible`, the extensible form of the format chunk."""
    samples = bytearray()
    for i in range(frames):
        for c in range(channels):
            t = i / rate
            value = int(12000 * ((i * (3 + c) + int(900 * t * t)) % 200 - 100) / 100)
            samples += value.to_bytes(2, "little", signed=True)
    if extensible:
        fmt = (0xFFFE).to_bytes(2, "little") + channels.to_bytes(2, "little") + rate.to_bytes(4, "little") + \
            (2 * rate * channels).to_bytes(4, "little") + (2 * channels).to_bytes(2, "little") + \
            (16).to_bytes(2, "little") + (22).to_bytes(2, "little") + (16).to_bytes(2, "little") + \
            (3).to_bytes(4, "little") + (1).to_bytes(2, "little") + \
            bytes.fromhex("000000001000800000aa00389b71")
    else:
        fmt = (1).to_bytes(2, "little") + channels.to_bytes(2, "little") + rate.to_bytes(4, "little") + \
            (2 * rate * channels).to_bytes(4, "little") + (2 * channels).to_bytes(2, "little") + \
            (16).to_bytes(2, "little")
    chunks = b"fmt " + len(fmt).to_bytes(4, "little") + fmt + b"LIST" + (4).to_bytes(4, "little") + b"INFO" + \
        b"data" + len(samples).to_bytes(4, "little") + bytes(samples)
    with open(path, "wb") as file:
        file.write(b"RIFF" + (4 + len(chunks)).to_bytes(4, "little") + b"WAVE" + chunks)


def test_the_page_names_the_catalog_and_how_it_fingerprints(server, browser):
    note = open_page(browser, server)
    about = browser.find_element(By.ID, "about")
    WebDriverWait(browser, 30).until(lambda _: "tracks" in about.text)
    assert re.fullmatch(r"Catalog music: 4 tracks, [0-9.]+ minutes\.", about.text), about.text
    assert ("made in this browser" in note) == bool(MODULE), note
    assert ("sends the audio" in note) == (not MODULE), note
    # Nothing refused by the page's security policy or failing in its script
    # (without the module, only the 404 of mirel.js that the page expects).
    errors = [entry["message"] for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    assert [error for error in errors if MODULE or "/mirel.js" not in error] == [], errors


def test_a_picked_clip_shows_its_track_and_picture(server, browser):
    open_page(browser, server)
    browser.find_element(By.ID, "file").send_keys(os.path.abspath(DEGRADED))
    status = final_status(browser, 60)
    assert status.text.startswith("sample-degraded.wav: sample at "), status.text
    assert page_state(browser)["sent"] == ("blocks" if MODULE else "file")
    rows = browser.find_elements(By.CSS_SELECTOR, "#matches tr.match")
    cells = [cell.text for cell in rows[0].find_elements(By.TAG_NAME, "td")]
    track, offset, score, evidence, duration, speed, bit_errors = cells
    assert track == "sample" and abs(float(offset) - 1.3) < 0.1 and int(score) > 50, cells
    assert float(evidence) >= 1 and 5 < float(duration) < 10 and float(speed) == 1.0, cells
    assert 0 < float(bit_errors) < 0.2, cells
    picture = browser.find_element(By.ID, "picture")
    assert picture.is_displayed()
    assert int(picture.get_attribute("width")) == 3 * 192 + 24
    assert int(picture.get_attribute("height")) > 3 * 100
    # Red where query and track differ, less of it than black; and every
    # one of the 64 columns of the query's panel has a 1 somewhere.
    red, black, columns = browser.execute_script("""
        const c = document.getElementById('picture'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let red = 0, black = 0;
        const columns = new Set();
        for (let i = 0; i < d.length; i += 4) {
          const x = (i / 4) % c.width, y = Math.floor(i / 4 / c.width);
          if (d[i] > 150 && d[i + 1] < 80) red++;
          if (d[i] < 30 && d[i + 1] < 30 && d[i + 2] < 30) {
            black++;
            if (y >= 24 && x < 192) columns.add(Math.floor(x / 3));
          }
        }
        return [red, black, columns.size];""")
    assert 0 < red < black
    assert columns == 64


@needs_module
def test_the_blocks_the_page_computes_are_the_tools(server, browser, tmp_path):
    """16-bit WAV files, read by the page as they are, give the blocks of
    `mirel fingerprint --resampler builtin` bit for bit."""
    stereo = str(tmp_path / "stereo-44k1.wav")
    write_wav(stereo, 44100, 2, 44100 * 4, extensible=False)
    extensible = str(tmp_path / "extensible-48k.wav")
    write_wav(extensible, 48000, 1, 48000 * 3, extensible=True)
    for path in [DEGRADED, stereo, extensible]:
        expected = subprocess.run([TOOL, "fingerprint", "--hex", "--resampler", "builtin", path], check=True,
                                  capture_output=True, text=True).stdout.split()
        open_page(browser, server)
        browser.find_element(By.ID, "file").send_keys(os.path.abspath(path))
        final_status(browser, 60)
        blocks = page_state(browser)["queryBlocks"]
        assert len(expected) > 32 and blocks == expected, path


def test_a_file_the_browser_cannot_decode_goes_to_the_service(server, browser, tmp_path):
    """A hash file is no audio to the browser; the service takes it as a query."""
    hash_file = str(tmp_path / "degraded.mra1")
    subprocess.run([TOOL, "fingerprint", "-o", hash_file, DEGRADED], check=True, capture_output=True)
    open_page(browser, server)
    browser.find_element(By.ID, "file").send_keys(hash_file)
    status = final_status(browser, 60)
    assert status.text.startswith("degraded.mra1: sample at "), status.text
    assert page_state(browser)["sent"] == "file"


def test_a_file_longer_than_a_query_gets_a_tracklist(server, browser, long_file):
    open_page(browser, server)
    browser.find_element(By.ID, "file").send_keys(long_file)
    status = browser.find_element(By.ID, "status")
    WebDriverWait(browser, 60).until(lambda _: "in the tracklist" in status.text or
                                     status.get_attribute("class") == "error")
    assert status.get_attribute("class") != "error", status.text
    assert page_state(browser)["sent"] == ("monitor-blocks" if MODULE else "monitor-pcm")
    found = tracklist(browser)
    names = [row[2] for row in found]
    assert names[:2] == ["arpeggio", "drums"], found
    # From and To as minutes and seconds, each track in its own quarter minute.
    assert found[0][0] == "0:00" and found[1][0] in ("0:15", "0:16", "0:17"), found
    assert not browser.find_element(By.ID, "results").is_displayed()


def test_a_recording_from_the_microphone_is_identified(server, browser):
    open_page(browser, server)
    browser.find_element(By.ID, "record").click()
    countdown = browser.find_element(By.ID, "countdown")
    WebDriverWait(browser, 30).until(lambda _: re.fullmatch(r"([1-9]|10) s left", countdown.text))
    WebDriverWait(browser, 30).until(lambda _: browser.execute_script(
        "return document.getElementById('level-bar').getBoundingClientRect().width") > 0)
    status = final_status(browser, 90)
    assert status.text.startswith("the recording: sample at "), status.text
    assert page_state(browser)["sent"] == ("blocks" if MODULE else "recording")
    assert not browser.find_element(By.ID, "capture").is_displayed()


def test_listening_shows_the_track_as_it_plays(server, browser):
    open_page(browser, server)
    listen = browser.find_element(By.ID, "listen")
    listen.click()
    WebDriverWait(browser, 60).until(lambda _: any(row[2] == "sample" for row in tracklist(browser)))
    status = browser.find_element(By.ID, "status")
    WebDriverWait(browser, 30).until(lambda _: status.text.startswith("Playing: sample (since "))
    assert browser.find_element(By.ID, "countdown").text.startswith("listening ")
    assert listen.text == "Stop"
    assert page_state(browser)["sent"] == ("monitor-blocks" if MODULE else "monitor-pcm")
    listen.click()
    WebDriverWait(browser, 10).until(lambda _: status.text == "Stopped listening.")
    assert listen.text == "Listen"


def test_a_phone_sees_the_whole_table(server, browser):
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
    try:
        open_page(browser, server)
        browser.find_element(By.ID, "file").send_keys(os.path.abspath(DEGRADED))
        final_status(browser, 60)
        width, page_width, outside = browser.execute_script("""
            const cells = document.querySelectorAll('#results td, #results th');
            let outside = [];
            for (const cell of cells) {
              const box = cell.getBoundingClientRect();
              if (box.width > 0 && (box.left < 0 || box.right > window.innerWidth)) outside.push(cell.textContent);
            }
            return [window.innerWidth, document.documentElement.scrollWidth, outside];""")
        assert width == 390 and page_width <= 390 and outside == [], (width, page_width, outside)
        labels = [cell.get_attribute("data-label") for cell in
                  browser.find_elements(By.CSS_SELECTOR, "#matches tr.match:first-child td")]
        assert labels == ["Track", "Offset (s)", "Score", "Evidence", "Duration (s)", "Speed", "Bit errors"]
        assert browser.find_element(By.ID, "picture").size["width"] <= 390
        assert not browser.find_element(By.ID, "tracklist").is_displayed()
    finally:
        browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def test_the_module_is_served_beside_the_page(server):
    status, headers, body = server.request("GET", "/mirel.wasm")
    if not MODULE:
        assert status == 404
        return
    assert status == 200 and headers["Content-Type"] == "application/wasm"
    with open(os.path.join(MODULE, "mirel.wasm"), "rb") as file:
        assert body == file.read()
    status, headers, body = server.request("GET", "/mirel.js")
    assert status == 200 and headers["Content-Type"].startswith("text/javascript") and b"createMirel" in body


@needs_module
def test_a_module_beside_the_program_is_found(tmp_path):
    """As an install lays them out: bin/mirel and share/mirel/web/mirel.js."""
    prefix = tmp_path / "prefix"
    (prefix / "bin").mkdir(parents=True)
    (prefix / "share" / "mirel" / "web").mkdir(parents=True)
    shutil.copy(TOOL, prefix / "bin" / "mirel")
    for name in ["mirel.js", "mirel.wasm"]:
        shutil.copy(os.path.join(MODULE, name), prefix / "share" / "mirel" / "web" / name)
    catalog = make_catalog(str(tmp_path))
    running = Server(catalog, "--threads", "1")
    try:
        assert "the page sends audio" in running.log, running.log
    finally:
        assert running.stop() == 0
    installed = Service([str(prefix / "bin" / "mirel"), "serve", catalog, "--listen", "127.0.0.1:0",
                         "--threads", "1"])
    try:
        assert "the page fingerprints in the browser (mirel.js from " in installed.log, installed.log
        assert installed.request("GET", "/mirel.wasm")[0] == 200
    finally:
        assert installed.stop() == 0
