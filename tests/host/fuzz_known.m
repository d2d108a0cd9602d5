function known = fuzz_known(plugin, args)
  % True for a call of an input class whose fault is known and mended on another branch;
  % the fuzz test leaves these out until the mends are merged. Each class names its fault.
  known = false;
end
