function check_true(condition, varargin)
  % Records a failure (with a printf-style description) unless condition holds.
  global KIRVO_FAILURES;
  if ~(islogical(condition) || isnumeric(condition)) || isempty(condition) || ~all(condition(:))
    KIRVO_FAILURES{end+1} = sprintf(varargin{:});
  end
end
