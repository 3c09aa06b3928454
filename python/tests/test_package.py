"""The package as installed code: every public function and method is fully annotated."""

import inspect
import typing

import pytest

import facefit


def public_callables():
    """Every function, method and property getter that facefit.__all__ exposes."""
    for name in facefit.__all__:
        value = getattr(facefit, name)
        if inspect.isclass(value):
            for member_name, member in vars(value).items():
                if member_name.startswith("_") and member_name != "__init__":
                    continue
                if isinstance(member, property):
                    yield f"{name}.{member_name}", member.fget
                elif inspect.isfunction(member):
                    yield f"{name}.{member_name}", member
        elif inspect.isfunction(value):
            yield name, value


@pytest.mark.parametrize("name, function", list(public_callables()),
                         ids=[name for name, _ in public_callables()])
def test_public_functions_are_fully_annotated(name, function):
    hints = typing.get_type_hints(function)  # also resolves every annotation
    parameters = [parameter for parameter in inspect.signature(function).parameters.values()
                  if parameter.name not in ("self", "cls")]
    assert [p.name for p in parameters if p.name not in hints] == []
    assert "return" in hints
