% Example: simulate the base model Quorvan with data in the host and print the status, the
% log-likelihood and its gradient. From the top of the source tree, after building into build/:
%   octave-cli matlab/example.m
% The plug-ins are looked for in $KIRVO_PLUGIN_DIR, else in build/plugins.

if exist('Quorvan') ~= 3
  plugins = getenv('KIRVO_PLUGIN_DIR');
  if isempty(plugins)
    plugins = fullfile(fileparts(mfilename('fullpath')), '..', 'build', 'plugins');
  end
  addpath(plugins);
end

t = [0 0.5 1 2 5 10 20]';              % output time points
p = [1 1 1];                           % parameters
k = [1 1 1 1];                         % constants

options = KirvoOptions();
options.sensi = 1;                     % first-order sensitivities ...
options.sensi_meth = 1;                % ... by the forward method (2: adjoint)

data = KirvoData();
data.Y = [0; -0.01; -0.1; -0.9; -0.5; -0.15; NaN];   % measured log(x7); NaN: not measured
data.Sigma_Y = 0.1 * ones(numel(t), 1);
data.Z = zeros(10, 0);                 % the model has no event outputs
data.Sigma_Z = zeros(10, 0);

sol = Quorvan(t, p, k, options, [], [], [], data);

printf('status: %d\n', sol.status);
printf('log-likelihood: %.10g\n', sol.llh);
printf('gradient: [%s]\n', sprintf(' %.10g', sol.sllh));
