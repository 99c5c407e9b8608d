#!/usr/bin/env python3
"""A handler's own instructions per call, from a callgrind profile of call_path_count.

    own_instructions.py PROFILE HANDLER CODE_OBJECT [--by-function]

HANDLER is the start of the handler's name as callgrind shows it (hand_outport, or
kelvax::php5::PHPFunctionHandler for the module's generic handler); CODE_OBJECT the file name of
the object its code lives in (call_path_count, php_kelvax.so). The handler's own instructions are
its inclusive cost less the inclusive cost of every call that code of CODE_OBJECT makes into the
engine (libphp5.so) or the port library (libport.so): what the engine and the port library do is
left out, the C library's and the C++ runtime's work for the handler stays in. The handler's code
is the handler and every function of CODE_OBJECT it calls, directly or through others of them.
Printed per call of the handler: its inclusive instructions, those of the engine's and the port
library's functions its code calls, and its own. --by-function adds the self cost per call of each
function of its code.
"""
import collections
import re
import sys

ENGINE = "libphp5.so"
PORT = "libport.so"
NAME = re.compile(r"^\((\d+)\)(?: (.*))?$")


def parse(path):
    """Self costs by (object, function) and call edges (caller, callee, calls, inclusive)."""
    names = {"ob": {}, "fn": {}}
    self_cost = collections.Counter()
    edges = []
    ob = fn = None
    callee = callee_ob = None
    calls = None

    def resolve(kind, text):
        match = NAME.match(text)
        if not match:
            return text
        key, name = match.groups()
        if name is not None:
            names[kind][key] = name
        return names[kind][key]

    with open(path) as profile:
        for line in profile:
            line = line.rstrip("\n")
            if line.startswith("ob="):
                ob = resolve("ob", line[3:])
            elif line.startswith("fn="):
                fn = resolve("fn", line[3:])
            elif line.startswith("cob="):
                callee_ob = resolve("ob", line[4:])
            elif line.startswith("cfn="):
                callee = resolve("fn", line[4:])
            elif line.startswith("calls="):
                calls = int(line[6:].split()[0])
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                cost = int(line.split()[1]) if len(line.split()) > 1 else 0
                if calls is not None:
                    edges.append(((ob, fn), (callee_ob or ob, callee), calls, cost))
                    calls = None
                    callee_ob = None
                else:
                    self_cost[(ob, fn)] += cost
    return self_cost, edges


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 3:
        sys.exit(__doc__)
    path, handler, code_object = args
    self_cost, edges = parse(path)

    def in_object(ob, name):
        return ob is not None and ob.endswith("/" + name)

    handler_calls = 0
    inclusive = 0
    for caller, callee, calls, cost in edges:
        if callee[1].startswith(handler) and in_object(callee[0], code_object):
            if not in_object(caller[0], code_object):
                handler_calls += calls
                inclusive += cost
    if handler_calls == 0:
        sys.exit(f"{path}: no call of {handler} in {code_object}")
    # The handler's code: the functions of CODE_OBJECT it reaches through functions of CODE_OBJECT.
    code = {callee for _, callee, _, _ in edges
            if callee[1].startswith(handler) and in_object(callee[0], code_object)}
    grown = True
    while grown:
        grown = False
        for caller, callee, _, _ in edges:
            if caller in code and callee not in code and in_object(callee[0], code_object):
                code.add(callee)
                grown = True
    left_out = {ENGINE: 0, PORT: 0}
    for caller, callee, calls, cost in edges:
        if caller in code:
            for library in left_out:
                if in_object(callee[0], library):
                    left_out[library] += cost
    own = inclusive - left_out[ENGINE] - left_out[PORT]
    print(f"calls {handler_calls}")
    print(f"inclusive {inclusive / handler_calls:.1f}")
    print(f"engine {left_out[ENGINE] / handler_calls:.1f}")
    print(f"port {left_out[PORT] / handler_calls:.1f}")
    print(f"own {own / handler_calls:.1f}")
    if "--by-function" in sys.argv:
        mine = [(cost, fn) for (ob, fn), cost in self_cost.items() if (ob, fn) in code]
        for cost, fn in sorted(mine, reverse=True):
            if cost / handler_calls >= 0.5:
                print(f"  {cost / handler_calls:7.1f}  {fn}")


if __name__ == "__main__":
    main()
