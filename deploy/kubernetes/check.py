#!/usr/bin/env python3
"""Checks the manifests beside this file (or in the folder given): each parses as YAML of its
kind, the references between them hold (names, labels, ports, config path, secret keys), and the
traps of a real cluster are avoided (a replica count that fights the autoscaler, a pod killed
before its drain, a configuration change that rolls no pod, a Secret that an apply overwrites),
so a fault that a cluster would only reveal under load or during an upgrade fails here. Exits
non-zero with one line per fault."""

import hashlib
import pathlib
import re
import sys
import tomllib

import yaml

HERE = pathlib.Path(__file__).resolve().parent
API_VERSIONS = {
    "ConfigMap": "v1",
    "Service": "v1",
    "Deployment": "apps/v1",
    "HorizontalPodAutoscaler": "autoscaling/v2",
    "PodDisruptionBudget": "policy/v1",
}
# Not applied with the others: `kubectl apply -f` of the folder would overwrite the real one.
EXAMPLE_SECRET = "example/secret.yaml"
SECRET_ENV = {"BRAVE_API_KEY", "BRAVE_ACCESS_TOKEN"}
SHUTDOWN_GRACE_DEFAULT = "10s"


class Checker:
    def __init__(self):
        self.faults = []

    def __call__(self, ok, message):
        if not ok:
            self.faults.append(message)
        return ok


def quantity(text):
    """A CPU or memory quantity in base units (cores, bytes)."""
    m = re.fullmatch(r"([0-9.]+)(m|Ki|Mi|Gi|k|M|G)?", str(text))
    if not m:
        raise ValueError(f"bad quantity {text!r}")
    scale = {None: 1, "m": 1e-3, "k": 1e3, "M": 1e6, "G": 1e9,
             "Ki": 2**10, "Mi": 2**20, "Gi": 2**30}[m.group(2)]
    return float(m.group(1)) * scale


def seconds(duration):
    """A duration text of the server's configuration ("10s", "1m30s", "250ms") in seconds."""
    units = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1, "m": 60, "h": 3600}
    parts = re.findall(r"([0-9.]+)(ns|us|ms|s|m|h)", duration)
    if not parts or "".join(n + u for n, u in parts) != duration:
        raise ValueError(f"bad duration {duration!r}")
    return sum(float(n) * units[u] for n, u in parts)


def selects(selector, labels):
    return bool(selector) and selector.items() <= labels.items()


def load(check, paths, kinds):
    docs = {}
    for path in paths:
        try:
            parsed = list(yaml.safe_load_all(path.read_text()))
        except (OSError, yaml.YAMLError) as e:
            check(False, f"{path.name}: {e}".replace("\n", " "))
            continue
        for doc in parsed:
            if doc is None:
                continue
            kind = doc.get("kind")
            where = f"{path.name}: {kind}"
            if not check(kind in kinds, f"{path.name}: unexpected kind {kind!r}"):
                continue
            check(doc.get("apiVersion") == kinds[kind],
                  f"{where}: apiVersion {doc.get('apiVersion')!r}")
            check(bool(doc.get("metadata", {}).get("name")), f"{where}: no metadata.name")
            check(kind not in docs, f"{where}: more than one")
            docs[kind] = doc
    return docs


def check_probes(check, container, port_names):
    for probe, path in (("livenessProbe", "/healthz"), ("readinessProbe", "/readyz")):
        get = container.get(probe, {}).get("httpGet", {})
        check(get.get("path") == path, f"{probe} does not ask {path}")
        check(get.get("port") in port_names, f"{probe} port {get.get('port')!r} is no container port")


def check_hardening(check, pod, container):
    check(pod.get("securityContext", {}).get("runAsNonRoot") is True, "pod may run as root")
    sc = container.get("securityContext", {})
    check(sc.get("allowPrivilegeEscalation") is False, "privilege escalation allowed")
    check(sc.get("readOnlyRootFilesystem") is True, "root file system writable")
    check(sc.get("capabilities", {}).get("drop") == ["ALL"], "capabilities not all dropped")


def check_resources(check, container):
    """The CPU request and limit, in cores."""
    res = container.get("resources", {})
    for what in ("cpu", "memory"):
        request = res.get("requests", {}).get(what)
        limit = res.get("limits", {}).get(what)
        if check(request is not None and limit is not None, f"no {what} request or limit"):
            check(quantity(request) <= quantity(limit), f"{what} request above its limit")
    return (quantity(res.get("requests", {}).get("cpu", 0)),
            quantity(res.get("limits", {}).get("cpu", 0)))


def mounted_config(check, docs, pod, container):
    """The configuration file the command line names, parsed as TOML; None when it is not one
    of the mounted ConfigMap's files."""
    cm = docs["ConfigMap"]
    volumes = {v["name"]: v for v in pod.get("volumes", [])}
    mounts = [m for m in container.get("volumeMounts", [])
              if volumes.get(m["name"], {}).get("configMap", {}).get("name") == cm["metadata"]["name"]]
    if not check(len(mounts) == 1, "the ConfigMap is not mounted once"):
        return None
    args = container.get("args", [])
    config_path = args[args.index("-config") + 1] if "-config" in args[:-1] else None
    name = pathlib.PurePosixPath(str(config_path)).name
    data = cm.get("data", {})
    if not check(config_path == f"{mounts[0]['mountPath']}/{name}" and name in data,
                 f"-config {config_path!r} is not a file of the mounted ConfigMap"):
        return None
    return name, data[name]


def check_config(check, config, container, cpu_limit):
    server = config.get("server", {})
    ports = {p.get("name"): p.get("containerPort") for p in container.get("ports", [])}
    check(server.get("port") in ports.values(), f"server.port {server.get('port')} is no container port")
    # Unset, the server runs one loop per CPU of the container's limit.
    check(server.get("threads", cpu_limit) == cpu_limit,
          f"server.threads {server.get('threads')} does not match the CPU limit {cpu_limit:g}")
    listen = config.get("metrics", {}).get("listen", "")
    metrics_port = int(listen.rpartition(":")[2]) if listen.rpartition(":")[2].isdigit() else None
    check(metrics_port is not None and ports.get("metrics") == metrics_port,
          f"metrics.listen {listen!r} is not the container port named metrics {ports.get('metrics')}")


def check_config_rolls_pods(check, template, config_text):
    want = hashlib.sha256(config_text.encode()).hexdigest()
    got = template["metadata"].get("annotations", {}).get("checksum/config")
    check(got == want, f"pod annotation checksum/config {got!r} is not the ConfigMap's: want {want}")


def check_stop(check, pod, container, config):
    """The kubelet's SIGKILL comes terminationGracePeriodSeconds after the deletion, preStop
    included: the pause and the whole drain must fit before it."""
    pre_stop = container.get("lifecycle", {}).get("preStop", {})
    command = pre_stop.get("exec", {}).get("command", [])
    if pre_stop.get("sleep"):
        pause = float(pre_stop["sleep"].get("seconds", 0))
    elif len(command) == 2 and command[0] == "sleep":
        pause = float(command[1])
    else:
        pause = 0
    check(pause > 0, "no preStop pause: endpoints still send to a pod that drains")
    grace = seconds(config.get("server", {}).get("shutdown_grace", SHUTDOWN_GRACE_DEFAULT))
    period = pod.get("terminationGracePeriodSeconds", 30)
    check(period > pause + grace,
          f"terminationGracePeriodSeconds {period} leaves no room for the preStop pause ({pause:g} s) "
          f"and shutdown_grace ({grace:g} s)")


def check_secret_refs(check, secret, container):
    values = {**secret.get("data", {}), **secret.get("stringData", {})}
    refs = {}
    for env in container.get("env", []):
        ref = env.get("valueFrom", {}).get("secretKeyRef")
        if ref:
            refs[env["name"]] = ref
            check(ref.get("name") == secret["metadata"]["name"] and ref.get("key") in values,
                  f"{env['name']} names no key of the example Secret")
            check(ref.get("optional") is True, f"{env['name']}: pods do not start without the Secret")
    check(set(refs) == SECRET_ENV, f"secret variables {sorted(refs)}, want {sorted(SECRET_ENV)}")
    # The committed Secret holds placeholders only.
    check(all(v in ("", None) for v in values.values()), "the example Secret holds a value")


def check_scaling(check, deploy, hpa, pdb, labels, cpu_request, cpu_limit):
    check("replicas" not in deploy["spec"],
          "Deployment sets replicas beside the HorizontalPodAutoscaler: every apply resets the scale")
    target = hpa.get("scaleTargetRef", {})
    check(target.get("kind") == "Deployment" and target.get("name") == deploy["metadata"]["name"],
          "HorizontalPodAutoscaler scales something else")
    check(1 <= hpa.get("minReplicas", 1) <= hpa.get("maxReplicas", 0), "replica bounds")
    cpu = [m["resource"]["target"] for m in hpa.get("metrics", [])
           if m.get("resource", {}).get("name") == "cpu"]
    if check(len(cpu) == 1, "HorizontalPodAutoscaler not on CPU"):
        # The CPU a pod uses when the autoscaler adds one: near its request, so that the
        # scheduler places pods for what they use, and below its limit.
        if cpu[0].get("type") == "Utilization":
            per_pod = cpu[0].get("averageUtilization", 0) / 100 * cpu_request
        else:
            per_pod = quantity(cpu[0].get("averageValue", 0))
        check(cpu_request / 2 <= per_pod <= cpu_request,
              f"the autoscaler's target of {per_pod:g} CPU a pod does not fit the request "
              f"{cpu_request:g} (between half of it and all of it)")
    # A pod placed for a small part of what it may burn crowds its node once the load comes.
    check(cpu_request >= cpu_limit / 2,
          f"the CPU request {cpu_request:g} is below half the limit {cpu_limit:g}")

    check(selects(pdb.get("selector", {}).get("matchLabels", {}), labels),
          "PodDisruptionBudget selects no pod of the Deployment")
    if "minAvailable" in pdb:
        check(int(pdb["minAvailable"]) < hpa.get("minReplicas", 1),
              "PodDisruptionBudget minAvailable leaves no pod to evict: node drains would block")
    else:
        check(int(pdb.get("maxUnavailable", 0)) >= 1,
              "PodDisruptionBudget maxUnavailable leaves no pod to evict: node drains would block")

    spread = deploy["spec"]["template"]["spec"].get("topologySpreadConstraints", [])
    check(any(c.get("topologyKey") == "kubernetes.io/hostname"
              and selects(c.get("labelSelector", {}).get("matchLabels", {}), labels)
              for c in spread), "pods are not spread over nodes")


def run(folder):
    check = Checker()
    docs = load(check, sorted(folder.glob("*.yaml")), API_VERSIONS)
    for kind in API_VERSIONS:
        check(kind in docs, f"no {kind}")
    secret = load(check, [folder / EXAMPLE_SECRET], {"Secret": "v1"}).get("Secret")
    check(secret is not None, f"no Secret in {EXAMPLE_SECRET}")
    if check.faults:
        return check.faults
    deploy = docs["Deployment"]
    template = deploy["spec"]["template"]
    pod = template["spec"]
    labels = template["metadata"].get("labels", {})
    check(selects(deploy["spec"]["selector"].get("matchLabels", {}), labels),
          "Deployment selector does not match its pods")
    containers = pod.get("containers", [])
    if not check(len(containers) == 1, "want one container"):
        return check.faults
    container = containers[0]
    port_names = {p.get("name") for p in container.get("ports", [])} | {
        p.get("containerPort") for p in container.get("ports", [])}

    check_probes(check, container, port_names)
    check_hardening(check, pod, container)
    cpu_request, cpu_limit = check_resources(check, container)
    check_secret_refs(check, secret, container)
    mounted = mounted_config(check, docs, pod, container)
    if mounted:
        config = tomllib.loads(mounted[1])
        check_config(check, config, container, cpu_limit)
        check_config_rolls_pods(check, template, mounted[1])
        check_stop(check, pod, container, config)

    service = docs["Service"]["spec"]
    check(selects(service.get("selector", {}), labels), "Service selects no pod of the Deployment")
    for port in service.get("ports", []):
        check(port.get("targetPort") in port_names, f"Service targetPort {port.get('targetPort')!r}")

    check_scaling(check, deploy, docs["HorizontalPodAutoscaler"]["spec"],
                  docs["PodDisruptionBudget"]["spec"], labels, cpu_request, cpu_limit)
    return check.faults


def main():
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else HERE
    faults = run(folder)
    for fault in faults:
        print(f"deploy/kubernetes: {fault}", file=sys.stderr)
    if not faults:
        print("deploy/kubernetes: manifests ok")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
