"""The example's own Python module: a small stock of goods."""

currency = "USD"
_stock = {}


def add(name, count, price=0.0):
    """Adds `count` of `name` at `price` each; returns the new count."""
    held, _ = _stock.get(name, (0, price))
    _stock[name] = (held + count, price)
    return held + count


def total_value():
    return sum(count * price for count, price in _stock.values())


def describe(name, *, digits=2):
    count, price = _stock[name]
    return "%d %s%s at %.*f %s" % (count, name, "" if count == 1 else "s", digits, price, currency)


def take(name, count):
    """Removes `count` of `name`; refuses to take what is not there."""
    held, price = _checked(name, count)
    _stock[name] = (held - count, price)
    return held - count


def _checked(name, count):
    held, price = _stock.get(name, (0, 0.0))
    if held < count:
        raise ValueError("only %d %s in stock, %d asked for" % (held, name, count))
    return held, price
