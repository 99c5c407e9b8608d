mod php8/port.ini
