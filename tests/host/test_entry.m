function test_entry()
  % Argument counts, set-up errors and bad input of every kind: each ends the call with a
  % catchable host error naming the problem, and the session lives on.
  ref = quorvan_reference();
  t = ref.times;
  p = [1 1 1];
  k = [1 1 1 1];
  o = KirvoOptions();
  d = valid_data(t);
  warning('off', 'KIRVO:mex:simulation');

  check_error(@() Quorvan(t, p, k, o, [], [], [], []), 'KIRVO:mex:setup', ...
              'Incorrect number of output arguments (must be 1)!', 'no output');
  check_error(@() two_outputs(t, p, k, o), 'KIRVO:mex:setup', ...
              'Incorrect number of output arguments (must be 1)!', 'two outputs');
  check_error(@() one_output(t, p, k, o, [], []), 'KIRVO:mex:setup', ...
              'Incorrect number of input arguments (must be at least 7)!', 'six inputs');

  adj = o; adj.sensi = 1; adj.sensi_meth = 2;
  check_error(@() one_output(t, p, k, adj, [], [], []), 'KIRVO:mex:setup', ...
              'No data provided!', 'adjoint with seven inputs');
  check_error(@() one_output(t, p, k, adj, [], [], [], []), 'KIRVO:mex:setup', ...
              'No data provided!', 'adjoint with an empty data input');

  % {description, inputs 0..7 as changes to the valid call, expected message}
  bad = {
    'pscale 1.5',        {4, opt(o, 'pscale', 1.5)},        'Invalid non-integer value for integer option pscale: 1.5'
    'pscale NaN',        {4, opt(o, 'pscale', NaN)},        'Invalid non-integer value for integer option pscale: nan'
    'pscale Inf',        {4, opt(o, 'pscale', Inf)},        'Invalid non-integer value for integer option pscale: inf'
    'pscale 2x2',        {4, opt(o, 'pscale', eye(2))},     'Provided pscale has invalid dimensions!'
    'pscale 3',          {4, opt(o, 'pscale', 3)},          'Invalid value 3 for pscale, valid values are 0 (none), 1 (ln) and 2 (log10)!'
    'pscale int32 list', {4, opt(o, 'pscale', int32([0 0 0]))}, 'Option pscale must be a real double array!'
    'maxsteps 1e10',     {4, opt(o, 'maxsteps', 1e10)},     'Invalid non-integer value for integer option maxsteps: 1e+10 is outside the range of int'
    'newton_preeq 0.5',  {4, opt(o, 'newton_preeq', 0.5)},  'Invalid non-integer value for integer option newton_preeq: 0.5'
    'stldet 2',          {4, opt(o, 'stldet', 2)},          'Invalid stldet flag, valid values are 1 or 0'
    'rtol text',         {4, opt(o, 'rtol', 'tight')},      'Option rtol must be a real numeric value!'
    'atol complex',      {4, opt(o, 'atol', 1+2i)},         'Option atol must be a real numeric value!'
    'atol cell',         {4, opt(o, 'atol', {1})},          'Option atol must be a real numeric value!'
    'atol structure',    {4, opt(o, 'atol', struct('a', 1))}, 'Option atol must be a real numeric value!'
    'time points int32', {1, int32([0 1 2])},               'Input 0 (time points) must be a real double array!'
    'time points text',  {1, 'abc'},                        'Input 0 (time points) must be a real double array!'
    'time points down',  {1, [0 2 1]},                      ''
    'parameters single', {2, single(p)},                    'Input 1 (parameters) must be a real double array!'
    'parameters complex', {2, p + 1i},                      'Input 1 (parameters) must be a real double array!'
    'parameters object', {2, o},                            'Input 1 (parameters) must be a real double array!'
    'parameters short',  {2, [2 2]},                        'p must have 3 entries (one per parameter), has 2'
    'parameters long',   {2, [1 1 1 1]'},                   'p must have 3 entries (one per parameter), has 4'
    'constants short',   {3, [1 1 1]},                      'k must have 4 entries (one per constant), has 3'
    'constants long',    {3, ones(1, 5)},                   'k must have 4 entries (one per constant), has 5'
    'constants sparse',  {3, sparse(k)},                    'Input 2 (constants) must be a real double array!'
    'constants logical', {3, true(1, 4)},                   'Input 2 (constants) must be a real double array!'
    'plist int32',       {5, int32(0)},                     'Input 4 (parameter list) must be a real double array!'
    'plist NaN',         {5, NaN},                          'Indices in plist must be in [0..np]'
    'plist Inf',         {5, [0 Inf]},                      'Indices in plist must be in [0..np]'
    'plist 1e12',        {5, 1e12},                         'Indices in plist must be in [0..np]'
    'plist np',          {5, 3},                            'Indices in plist must be in [0..np]'
    'input 6 double',    {7, 5},                            'Input 6 must be a structure with the optional fields x0 and sx0!'
    'x0 row',            {7, struct('x0', zeros(1, 8))},    'Number of rows in x0 field must be equal to 1! Field x0 of input 6 must be a column of 8 initial states (8 x 1), was 1 x 8'
    'x0 short',          {7, struct('x0', zeros(7, 1))},    'Number of columns in x0 field does not agree with number of model states! Field x0 of input 6 must be 8 x 1, was 7 x 1'
    'x0 int32',          {7, struct('x0', int32(zeros(8, 1)))}, 'Field x0 of input 6 must be a real double array!'
    'sx0 two columns',   {7, struct('sx0', zeros(8, 2))},   'Number of rows in sx0 field does not agree with number of model parameters! Field sx0 of input 6 must be 8 x 3 (states x parameters of the parameter list), was 8 x 2'
    'sx0 short',         {7, struct('sx0', zeros(7, 3))},   'Number of columns in sx0 field does not agree with number of model states! Field sx0 of input 6 must be 8 x 3 (states x parameters of the parameter list), was 7 x 3'
    'sx0 sparse',        {7, struct('sx0', sparse(8, 3))},  'Field sx0 of input 6 must be a real double array!'
    'data double',       {8, 5},                            'Failed to read experimental data:\nInput 7 (data, the eighth argument) must be an object with the properties Y, Sigma_Y, Z and Sigma_Z, such as KirvoData(), or [], not a double'
    'data Y int32',      {8, set_prop(d, 'Y', int32(d.Y))}, 'Failed to read experimental data:\nData property Y must be a real double array!'
    'data Y sparse',     {8, set_prop(d, 'Y', sparse(d.Y))}, 'Failed to read experimental data:\nData property Y must be a real double array!'
    'data sigma 0',      {8, set_prop(d, 'Sigma_Y', zeros(7, 1))}, 'Failed to read experimental data:\nEncountered sigma <= 0 in observedDataStdDev! value: 0.000000'
  };
  for r = 1:rows(bad)
    args = {t, p, k, o, [], [], [], d};
    change = bad{r, 2};
    args{change{1}} = change{2};
    check_error(@() one_output(args{:}), '', sprintf(bad{r, 3}), '%s', bad{r, 1});
  end

  % Every plug-in refuses parameters and constants of the wrong length instead of running
  % with its defaults; [] still means the defaults.
  for name = {'Quorvan', 'Quorvan_logp', 'Quorvan_o2', 'Quorvan_logp_o2'}
    f = str2func(name{1});
    check_error(@() with_output(f, [0 1 5]', [2 2], [1 1 1 1], o, [], [], struct()), 'KIRVO:mex:setup', ...
                'p must have 3 entries (one per parameter), has 2', '%s: p of 2', name{1});
    check_error(@() with_output(f, [0 1 5]', [1 1 1], [1 1 1], o, [], [], struct()), 'KIRVO:mex:setup', ...
                'k must have 4 entries (one per constant), has 3', '%s: k of 3', name{1});
    defaults = f(t, [], [], o, [], [], struct());
    check_true(defaults.status == 0, '%s: empty p and k run', name{1});
    check_close(defaults.y(:, 1), ref.y{1}, 1e-5, '%s: empty p and k are the defaults', name{1});
    given = f(t, ref.parameters(2, :), k, o, [], [], struct());
    check_true(given.status == 0, '%s: p of 3 runs', name{1});
    check_close(given.y(:, 1), ref.y{2}, 1e-5, '%s: p of 3 is used', name{1});
  end

  % Accepted oddities: an empty structure array and a structure without the fields.
  for s = {struct([]), struct(), struct('other', 1)}
    sol = one_output(t, p, k, o, [], [], s{1}, []);
    check_true(sol.status == 0, 'input 6 of class struct, size %s, is no initial value', ...
               mat2str(size(s{1})));
  end

  % A warning the user turned into an error ends the call like any other error.
  warning('error', 'KIRVO:mex:simulation');
  check_error(@() one_output(t, p, k, opt(o, 'maxsteps', 3), [], [], [], []), '', '', ...
              'warning turned into an error');
  warning('on', 'KIRVO:mex:simulation');
  warning('off', 'KIRVO:mex:simulation');

  sol = one_output(t, p, k, o, [], [], [], d);
  check_true(sol.status == 0, 'the session still simulates after every error');
end

function sol = one_output(varargin)
  sol = Quorvan(varargin{:});
end

function sol = with_output(f, varargin)
  sol = f(varargin{:});
end

function two_outputs(t, p, k, o)
  [a, b] = Quorvan(t, p, k, o, [], [], [], []);
end

function o = opt(o, name, value)
  o.(name) = value;
end

function d = set_prop(d, name, value)
  d.(name) = value;
end

function d = valid_data(t)
  d = KirvoData();
  d.Y = zeros(numel(t), 1);
  d.Sigma_Y = ones(numel(t), 1);
  d.Z = zeros(10, 0);
  d.Sigma_Z = zeros(10, 0);
end
