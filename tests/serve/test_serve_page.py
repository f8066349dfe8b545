"""The page of `mirel serve` in a real browser: headless Chromium, driven by
Selenium, picks a clip and records one from a microphone that plays a file,
and the page shows the track found and the picture of the fingerprints."""

import os
import shutil
import subprocess

import pytest

from serve_fixture import DEGRADED, Server, make_catalog

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
    pytest.skip("Chromium or its driver is not installed (Debian chromium, chromium-driver)",
                allow_module_level=True)

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    running = Server(make_catalog(str(tmp_path_factory.mktemp("page"))), "--threads", "2")
    yield running
    assert running.stop() == 0


@pytest.fixture(scope="module")
def microphone_file(tmp_path_factory):
    """The degraded sample as 16-bit WAV, which Chromium's fake microphone plays."""
    path = tmp_path_factory.mktemp("microphone") / "clip.wav"
    shutil.copyfile(DEGRADED, path)
    return str(path)


@pytest.fixture(scope="module")
def browser(tmp_path_factory, microphone_file):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                     "--use-file-for-fake-audio-capture=" + microphone_file,
                     "--user-data-dir=" + str(tmp_path_factory.mktemp("chromium"))]:
        options.add_argument(argument)
    service = webdriver.ChromeService(executable_path=CHROMEDRIVER) if hasattr(webdriver, "ChromeService") \
        else webdriver.chrome.service.Service(executable_path=CHROMEDRIVER)
    driver = webdriver.Chrome(service=service, options=options)
    yield driver
    driver.quit()


def final_status(browser, seconds):
    """The status line once the page has an answer (a match, no match or an error)."""
    status = browser.find_element(By.ID, "status")
    WebDriverWait(browser, seconds).until(
        lambda _: " at " in status.text or "no match" in status.text or status.get_attribute("class") == "error")
    return status


def test_a_picked_clip_shows_its_track_and_picture(server, browser):
    browser.get("http://127.0.0.1:%d/" % server.port)
    browser.find_element(By.ID, "file").send_keys(os.path.abspath(DEGRADED))
    status = final_status(browser, 60)
    assert status.text.startswith("sample-degraded.wav: sample at "), status.text
    rows = browser.find_elements(By.CSS_SELECTOR, "#matches tr.match")
    cells = [cell.text for cell in rows[0].find_elements(By.TAG_NAME, "td")]
    assert cells[0] == "sample" and abs(float(cells[1]) - 1.3) < 0.1 and int(cells[2]) > 50, cells
    picture = browser.find_element(By.ID, "picture")
    assert picture.is_displayed()
    assert int(picture.get_attribute("width")) == 3 * 192 + 24
    assert int(picture.get_attribute("height")) > 3 * 100
    # Something was drawn in red where query and track differ, and less of it than black.
    red, black = browser.execute_script("""
        const c = document.getElementById('picture'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let red = 0, black = 0;
        for (let i = 0; i < d.length; i += 4) {
          if (d[i] > 150 && d[i + 1] < 80) red++;
          if (d[i] < 30 && d[i + 1] < 30 && d[i + 2] < 30) black++;
        }
        return [red, black];""")
    assert 0 < red < black


def test_a_recording_from_the_microphone_is_identified(server, browser):
    browser.get("http://127.0.0.1:%d/" % server.port)
    browser.find_element(By.ID, "record").click()
    status = final_status(browser, 90)
    assert status.text.startswith("the recording: sample at "), status.text
