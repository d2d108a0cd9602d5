function check_error(f, id, message, varargin)
  % Records a failure unless calling f raises a host error with the given identifier (skipped
  % when empty) whose message ends with the given text (plug-ins prefix their name).
  global KIRVO_FAILURES;
  what = sprintf(varargin{:});
  try
    f();
  catch err
    if ~isempty(id) && ~strcmp(err.identifier, id)
      KIRVO_FAILURES{end+1} = sprintf('%s: identifier "%s", expected "%s" (%s)', what, ...
                                      err.identifier, id, err.message);
    end
    n = numel(message);
    if n > 0 && (numel(err.message) < n || ~strcmp(err.message(end-n+1:end), message))
      KIRVO_FAILURES{end+1} = sprintf('%s: message "%s", expected it to end with "%s"', ...
                                      what, err.message, message);
    end
    return;
  end
  KIRVO_FAILURES{end+1} = sprintf('%s: no error raised', what);
end
