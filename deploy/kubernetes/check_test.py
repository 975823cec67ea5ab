#!/usr/bin/env python3
"""check.py against broken copies of the manifests: each trap it guards against, set again,
must be reported, and the manifests as committed must pass."""

import pathlib
import shutil
import sys
import tempfile
import unittest

import yaml

sys.dont_write_bytecode = True  # no __pycache__ in the tree
import check  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent


def edit(name, change):
    """A change to the one document of manifest `name`."""
    def apply(folder):
        path = folder / name
        doc = yaml.safe_load(path.read_text())
        change(doc)
        path.write_text(yaml.safe_dump(doc))
    return apply


def container(doc):
    return doc["spec"]["template"]["spec"]["containers"][0]


def set_config(text):
    def change(doc):
        doc["data"]["config.toml"] = text
    return change


CONFIG = yaml.safe_load((HERE / "configmap.yaml").read_text())["data"]["config.toml"]

CASES = [
    ("replicas beside the autoscaler",
     edit("deployment.yaml", lambda d: d["spec"].update(replicas=2)), "sets replicas"),
    ("readiness on the liveness endpoint",
     edit("deployment.yaml", lambda d: container(d)["readinessProbe"]["httpGet"].update(path="/healthz")),
     "readinessProbe does not ask /readyz"),
    ("no preStop pause",
     edit("deployment.yaml", lambda d: container(d).pop("lifecycle")), "no preStop pause"),
    ("a grace period shorter than the pause and the drain",
     edit("deployment.yaml", lambda d: d["spec"]["template"]["spec"].update(
         terminationGracePeriodSeconds=14)), "leaves no room"),
    ("a drain longer than the grace period",
     edit("configmap.yaml", set_config(CONFIG.replace('shutdown_grace = "10s"', 'shutdown_grace = "1m"'))),
     "leaves no room"),
    ("a configuration change that rolls no pod",
     edit("configmap.yaml", set_config(CONFIG + "# edited\n")), "checksum/config"),
    ("no disruption budget", lambda f: (f / "pdb.yaml").unlink(), "no PodDisruptionBudget"),
    ("a disruption budget that blocks drains",
     edit("pdb.yaml", lambda d: (d["spec"].pop("maxUnavailable"), d["spec"].update(minAvailable=2))),
     "node drains would block"),
    ("pods not spread over nodes",
     edit("deployment.yaml", lambda d: d["spec"]["template"]["spec"].pop("topologySpreadConstraints")),
     "not spread over nodes"),
    ("a CPU request far below the limit",
     edit("deployment.yaml", lambda d: container(d)["resources"]["requests"].update(cpu="250m")),
     "below half the limit"),
    ("an autoscaler's target far above the request",
     edit("hpa.yaml", lambda d: d["spec"]["metrics"][0]["resource"].update(
         target={"type": "AverageValue", "averageValue": "2"})),
     "does not fit the request"),
    ("the Secret applied with the manifests",
     lambda f: shutil.copy(f / check.EXAMPLE_SECRET, f / "secret.yaml"), "unexpected kind 'Secret'"),
    ("a value in the example Secret",
     edit(check.EXAMPLE_SECRET, lambda d: d["stringData"].update({"api-key": "k"})),
     "the example Secret holds a value"),
    ("no metrics port",
     edit("deployment.yaml", lambda d: container(d)["ports"].pop()), "container port named metrics"),
    ("loops that do not match the CPU limit",
     edit("configmap.yaml", set_config(CONFIG.replace("[metrics]", "threads = 8\n\n[metrics]"))),
     "server.threads 8"),
]


class CheckTest(unittest.TestCase):
    def copy(self):
        folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        shutil.copytree(HERE, folder, dirs_exist_ok=True, ignore=shutil.ignore_patterns("*.py", "__pycache__"))
        return folder

    def test_the_manifests_pass(self):
        self.assertEqual(check.run(self.copy()), [])

    def test_each_trap_is_reported(self):
        for name, breaks, fault in CASES:
            with self.subTest(name):
                folder = self.copy()
                breaks(folder)
                faults = check.run(folder)
                self.assertTrue(any(fault in f for f in faults), faults)


if __name__ == "__main__":
    sys.path.insert(0, str(HERE))
    unittest.main()
