"""The Python package against the controller emulators: every model, the errors with their
codes and texts, and the testing helper itself."""

import math
import threading

import pytest

import lightcontrol
from lightcontrol.testing import emulator
from conftest import PRIVATE_NETWORK


def needs_port_88(model):
    if model == "Shinhan_TCP" and not PRIVATE_NETWORK:
        pytest.skip("Shinhan_TCP listens on port 88: needs the private network namespace "
                    "(unshare --user --net) that run-tests.sh makes")


def test_models_and_versions():
    names = lightcontrol.models()
    assert "LFusion_PD" in names and "Shinhan_TCP" in names and len(names) >= 12
    assert lightcontrol.abi_version() == 1
    assert lightcontrol.version().count(".") == 2
    assert lightcontrol.model_channels("LFusion_PD") == 4
    assert lightcontrol.model_level_range("PlusTek_STB64C") == (0, 10000)
    with pytest.raises(lightcontrol.UnknownModelError) as caught:
        lightcontrol.Light("NoSuchModel")
    assert caught.value.code == lightcontrol.ERR_UNKNOWN_MODEL
    assert "NoSuchModel" in caught.value.text


@pytest.mark.parametrize("model", lightcontrol.models())
def test_every_model_against_its_emulator(model):
    needs_port_88(model)
    low, high = lightcontrol.model_level_range(model)
    with emulator(model) as emu, lightcontrol.Light(model) as light:
        light.connect(emu.target)
        assert light.connected
        light.set_level(0, high)
        light.get_level(0)
        with pytest.raises(lightcontrol.ArgumentError):
            light.set_level(light.channels, low)
        with pytest.raises(lightcontrol.ArgumentError):
            light.set_level(0, high + 1 if model != "PlusTek_STB64C" else -1)
        # Switches the model lacks answer UnsupportedError; the others are done.
        for operation in (light.all_on, light.all_off, lambda: light.on(0), lambda: light.off(0)):
            try:
                operation()
            except lightcontrol.UnsupportedError:
                pass
        try:
            value, text = light.status()
            assert value == 1 and text
        except lightcontrol.UnsupportedError:
            pass
        assert light.connected
    assert emu.frames_unparsed == 0, emu.lines


def test_levels_reach_the_emulated_controller():
    with emulator("LFusion_PD") as emu, lightcontrol.Light("LFusion_PD") as light:
        light.connect(emu.target)
        light.set_level(1, 200)
        assert emu.wait_for_state("ch1 200")
        assert light.get_level(1) == 200
        assert light.status()[0] == 1
        light.disconnect()
        assert not light.connected
        with pytest.raises(lightcontrol.NotConnectedError):
            light.set_level(1, 10)


def test_errors_carry_code_and_text():
    with lightcontrol.Light("LFusion_PD") as light:
        with pytest.raises(lightcontrol.ArgumentError) as caught:
            light.set_level(0, 256)
        assert caught.value.code == lightcontrol.ERR_ARGUMENT
        assert "256" in caught.value.text and "0-255" in caught.value.text
        with pytest.raises(lightcontrol.ArgumentError):
            light.set_level(0, math.nan)
        with pytest.raises(lightcontrol.NotConnectedError):
            light.set_level(0, 1)
        with pytest.raises(lightcontrol.ConnectError) as caught:
            light.connect("COM250")
        assert "COM250" in caught.value.text
    with lightcontrol.Light("Byon_ERI2") as light:
        with pytest.raises(lightcontrol.UnsupportedError):
            light.all_on()
    closed = lightcontrol.Light("Simulation")
    closed.close()
    with pytest.raises(lightcontrol.ArgumentError):
        closed.set_level(0, 1)


def test_status_error_is_not_done():
    with emulator("LFusion_PD", status_error=True) as emu, \
            lightcontrol.Light("LFusion_PD") as light:
        light.connect(emu.target)
        with pytest.raises(lightcontrol.NotDoneError):
            light.status()
        assert light.connected  # an answer, if an error, shows the controller is there


def test_socket_closed_reaches_the_message_handler():
    needs_port_88("Shinhan_TCP")
    heard = []
    with lightcontrol.Light("Shinhan_TCP") as light:
        light.on_message(heard.append)
        with emulator("Shinhan_TCP") as emu:
            light.connect(emu.target)
            light.set_level(2, 12.5)
            assert emu.wait_for_state("12.5")
        for _ in range(100):  # a hang guard of 10 s
            if "Socket Closed! [127.0.0.1]" in heard:
                break
            lightcontrol.poll(100)
        assert "Socket Closed! [127.0.0.1]" in heard
        assert not light.connected


def test_lights_on_two_threads_are_independent():
    errors = []

    def drive(model):
        try:
            with emulator(model) as emu, lightcontrol.Light(model) as light:
                light.connect(emu.target)
                for level in range(0, 250, 25):
                    light.set_level(0, level)
                assert emu.wait_for_state("225")
        except Exception as error:  # reported below
            errors.append("%s: %r" % (model, error))

    threads = [threading.Thread(target=drive, args=(m,)) for m in ("LFusion_PD", "ALT_8RSDF")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert not errors
