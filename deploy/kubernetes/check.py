#!/usr/bin/env python3
"""Checks the manifests beside this file (or in the folder given): each parses as YAML of its kind, and the references
between them hold (names, labels, ports, config path, secret keys), so a typo that kubectl would
only reveal on a cluster fails here. Exits non-zero with one line per fault."""

import pathlib
import re
import sys
import tomllib

import yaml

HERE = pathlib.Path(__file__).resolve().parent
API_VERSIONS = {
    "ConfigMap": "v1",
    "Secret": "v1",
    "Service": "v1",
    "Deployment": "apps/v1",
    "HorizontalPodAutoscaler": "autoscaling/v2",
}
SECRET_ENV = {"BRAVE_API_KEY", "BRAVE_ACCESS_TOKEN"}

faults = []


def check(ok, message):
    if not ok:
        faults.append(message)
    return ok


def quantity(text):
    """A CPU or memory quantity in base units (cores, bytes)."""
    m = re.fullmatch(r"([0-9.]+)(m|Ki|Mi|Gi|k|M|G)?", str(text))
    if not m:
        raise ValueError(f"bad quantity {text!r}")
    scale = {None: 1, "m": 1e-3, "k": 1e3, "M": 1e6, "G": 1e9,
             "Ki": 2**10, "Mi": 2**20, "Gi": 2**30}[m.group(2)]
    return float(m.group(1)) * scale


def load(paths):
    docs = {}
    for path in paths:
        try:
            parsed = list(yaml.safe_load_all(path.read_text()))
        except yaml.YAMLError as e:
            check(False, f"{path.name}: {e}".replace("\n", " "))
            continue
        for doc in parsed:
            if doc is None:
                continue
            kind = doc.get("kind")
            where = f"{path.name}: {kind}"
            if not check(kind in API_VERSIONS, f"{path.name}: unexpected kind {kind!r}"):
                continue
            check(doc.get("apiVersion") == API_VERSIONS[kind],
                  f"{where}: apiVersion {doc.get('apiVersion')!r}")
            check(bool(doc.get("metadata", {}).get("name")), f"{where}: no metadata.name")
            check(kind not in docs, f"{where}: more than one")
            docs[kind] = doc
    for kind in API_VERSIONS:
        check(kind in docs, f"no {kind}")
    return docs


def check_probes(container, port_names):
    for probe in ("livenessProbe", "readinessProbe"):
        get = container.get(probe, {}).get("httpGet", {})
        check(get.get("path") == "/healthz", f"{probe} does not ask /healthz")
        check(get.get("port") in port_names, f"{probe} port {get.get('port')!r} is no container port")


def check_hardening(pod, container):
    check(pod.get("securityContext", {}).get("runAsNonRoot") is True, "pod may run as root")
    sc = container.get("securityContext", {})
    check(sc.get("allowPrivilegeEscalation") is False, "privilege escalation allowed")
    check(sc.get("readOnlyRootFilesystem") is True, "root file system writable")
    check(sc.get("capabilities", {}).get("drop") == ["ALL"], "capabilities not all dropped")


def check_resources(container):
    res = container.get("resources", {})
    for what in ("cpu", "memory"):
        request = res.get("requests", {}).get(what)
        limit = res.get("limits", {}).get(what)
        if check(request is not None and limit is not None, f"no {what} request or limit"):
            check(quantity(request) <= quantity(limit), f"{what} request above its limit")
    return quantity(res.get("limits", {}).get("cpu", 0))


def check_config(docs, pod, container, cpu_limit):
    """The mounted configuration: the file the command line names, parsed as TOML."""
    cm = docs["ConfigMap"]
    volumes = {v["name"]: v for v in pod.get("volumes", [])}
    mounts = [m for m in container.get("volumeMounts", [])
              if volumes.get(m["name"], {}).get("configMap", {}).get("name") == cm["metadata"]["name"]]
    if not check(len(mounts) == 1, "the ConfigMap is not mounted once"):
        return
    args = container.get("args", [])
    config_path = args[args.index("-config") + 1] if "-config" in args[:-1] else None
    name = pathlib.PurePosixPath(str(config_path)).name
    check(config_path == f"{mounts[0]['mountPath']}/{name}" and name in cm.get("data", {}),
          f"-config {config_path!r} is not a file of the mounted ConfigMap")
    if name not in cm.get("data", {}):
        return
    config = tomllib.loads(cm["data"][name])
    server = config.get("server", {})
    ports = [p.get("containerPort") for p in container.get("ports", [])]
    check(server.get("port") in ports, f"server.port {server.get('port')} is no container port")
    check(server.get("threads") == cpu_limit,
          f"server.threads {server.get('threads')} does not match the CPU limit {cpu_limit:g}")


def check_secret_refs(docs, container):
    secret = docs["Secret"]
    values = {**secret.get("data", {}), **secret.get("stringData", {})}
    refs = {}
    for env in container.get("env", []):
        ref = env.get("valueFrom", {}).get("secretKeyRef")
        if ref:
            refs[env["name"]] = ref
            check(ref.get("name") == secret["metadata"]["name"] and ref.get("key") in values,
                  f"{env['name']} names no key of the Secret")
    check(set(refs) == SECRET_ENV, f"secret variables {sorted(refs)}, want {sorted(SECRET_ENV)}")
    # The committed Secret holds placeholders only.
    check(all(v in ("", None) for v in values.values()), "the Secret holds a value")


def main():
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else HERE
    docs = load(sorted(folder.glob("*.yaml")))
    if faults:
        return report()
    deploy = docs["Deployment"]
    pod = deploy["spec"]["template"]["spec"]
    labels = deploy["spec"]["template"]["metadata"].get("labels", {})
    check(deploy["spec"]["selector"].get("matchLabels", {}).items() <= labels.items(),
          "Deployment selector does not match its pods")
    containers = pod.get("containers", [])
    if not check(len(containers) == 1, "want one container"):
        return report()
    container = containers[0]
    port_names = {p.get("name") for p in container.get("ports", [])} | {
        p.get("containerPort") for p in container.get("ports", [])}

    check_probes(container, port_names)
    check_hardening(pod, container)
    check_config(docs, pod, container, check_resources(container))
    check_secret_refs(docs, container)

    service = docs["Service"]["spec"]
    check(service.get("selector", {}).items() <= labels.items() and service.get("selector"),
          "Service selects no pod of the Deployment")
    for port in service.get("ports", []):
        check(port.get("targetPort") in port_names, f"Service targetPort {port.get('targetPort')!r}")

    hpa = docs["HorizontalPodAutoscaler"]["spec"]
    target = hpa.get("scaleTargetRef", {})
    check(target.get("kind") == "Deployment" and target.get("name") == deploy["metadata"]["name"],
          "HorizontalPodAutoscaler scales something else")
    check(any(m.get("resource", {}).get("name") == "cpu" for m in hpa.get("metrics", [])),
          "HorizontalPodAutoscaler not on CPU")
    check(1 <= hpa.get("minReplicas", 1) <= hpa.get("maxReplicas", 0), "replica bounds")
    return report()


def report():
    for fault in faults:
        print(f"deploy/kubernetes: {fault}", file=sys.stderr)
    if not faults:
        print("deploy/kubernetes: manifests ok")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
