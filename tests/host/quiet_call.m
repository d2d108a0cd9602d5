function [s, warnings] = quiet_call(f, t, p, k, o, x0)
  % The result of a plug-in call with no output of its own, and the text of the last warning
  % it gave.
  if nargin < 6
    x0 = struct();
  end
  state = warning();
  warning('on', 'all'); warning('off', 'backtrace');
  lastwarn('');
  evalc('s = f(t, p, k, o, [], [], x0);');
  warnings = lastwarn();
  warning(state);
end
